#pragma once

#include <sys/types.h>

#include <cstddef>

// Writes size bytes of data to fd at offset, leaving the descriptor's own offset alone and carrying on
// after a partial write. Returns the number of bytes that reached the file: all of them, or fewer when
// a write failed (errno then tells why). The caller thus knows to the byte what the file holds.
std::size_t write_at(int fd, const void* data, std::size_t size, off_t offset);
