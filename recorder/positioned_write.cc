#include "recorder/positioned_write.h"

#include <unistd.h>

#include <cerrno>

std::size_t write_at(int fd, const void* data, std::size_t size, off_t offset) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, bytes + done, size - done, offset + off_t(done));
    if (n > 0) {
      done += std::size_t(n);
    } else if (n == 0) {
      errno = EIO;  // a regular file that accepts nothing and reports no error
      break;
    } else if (errno != EINTR) {
      break;
    }
  }
  return done;
}
