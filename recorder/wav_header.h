#pragma once

#include <cstdint>
#include <cstdio>

// The canonical 44-byte header of a 16-bit mono PCM WAV file.
inline constexpr long wav_header_size = 44;

// Writes the header for rate (Hz) and frames (samples in the data chunk) at the start of stream.
// Returns 1 with the stream positioned at offset 44, or 0 when the seek or the write failed (errno
// tells why; whatever part of the header reached the stream stays). Neither flushes nor restores the
// previous position.
int wav_header(std::FILE* stream, std::int32_t rate, std::uint32_t frames);

// The same header written in place on the file's descriptor with positioned writes, bypassing any
// stream over it and leaving the descriptor's offset alone. For a stream that failed a write: its
// buffer and position no longer match the file. Returns 1, or 0 with errno set.
int wav_header_in_place(int fd, std::int32_t rate, std::uint32_t frames);
