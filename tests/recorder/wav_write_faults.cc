// Preloaded into orvo-demo-recorder by the write-fault tests: makes chosen writes to the WAV file fail
// or come up short. The recorder writes that file, and only that file, with positioned writes; a write
// at offset 0 is a header, any other one samples.
//
// ORVO_TEST_WAV_WRITES holds steps separated by commas, taken in order. "data10:enospc" refuses the 10th
// sample write (counted from the previous step) with ENOSPC; "header3:cut20" lets only the first 20
// bytes of the 3rd header write through. Once every step has been taken, writes pass untouched: the
// room has come back.

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct step {
  bool header = false;
  long ordinal = 0;   // which write of that kind, counted from the previous step
  long cut = -1;      // bytes let through, or -1 for a write refused with ENOSPC
};

step steps[16];
int step_count = 0;
int next_step = 0;
long seen = 0;  // writes of the next step's kind since the previous step

// Parses "data10:enospc" or "header3:cut20". False on anything else.
bool parse_step(const char* text, step* out) {
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return false;
  if (std::strncmp(text, "data", 4) == 0) {
    text += 4;
  } else if (std::strncmp(text, "header", 6) == 0) {
    out->header = true;
    text += 6;
  } else {
    return false;
  }
  out->ordinal = std::strtol(text, nullptr, 10);
  const char* action = colon + 1;
  if (std::strncmp(action, "enospc", 6) == 0) return out->ordinal > 0;
  if (std::strncmp(action, "cut", 3) != 0) return false;
  out->cut = std::strtol(action + 3, nullptr, 10);
  return out->ordinal > 0 && out->cut >= 0;
}

__attribute__((constructor)) void read_steps() {
  const char* text = std::getenv("ORVO_TEST_WAV_WRITES");
  if (text == nullptr) return;
  while (*text != '\0' && step_count < 16) {
    if (!parse_step(text, &steps[step_count])) std::abort();  // a test's typo must not pass unnoticed
    ++step_count;
    const char* comma = std::strchr(text, ',');
    if (comma == nullptr) break;
    text = comma + 1;
  }
}

// What becomes of a write of size bytes at offset: the bytes to let through, or -1 to refuse it.
long fault_for(size_t size, off_t offset) {
  if (next_step >= step_count || steps[next_step].header != (offset == 0) || ++seen != steps[next_step].ordinal) {
    return long(size);
  }
  const step taken = steps[next_step++];
  seen = 0;
  if (taken.cut < 0) return -1;
  return size_t(taken.cut) < size ? taken.cut : long(size);
}

template <typename function>
ssize_t write_with_faults(function real, int fd, const void* data, size_t size, off_t offset) {
  const long allowed = fault_for(size, offset);
  if (allowed < 0) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, data, size_t(allowed), offset);
}

using pwrite_function = ssize_t (*)(int, const void*, size_t, off_t);

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  static const auto real = reinterpret_cast<pwrite_function>(dlsym(RTLD_NEXT, "pwrite"));
  return write_with_faults(real, fd, data, size, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
  static const auto real = reinterpret_cast<pwrite_function>(dlsym(RTLD_NEXT, "pwrite64"));
  return write_with_faults(real, fd, data, size, offset);
}
