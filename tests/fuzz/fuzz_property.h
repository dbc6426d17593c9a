#pragma once

#include <cstdio>
#include <cstdlib>

// A property of a fuzz target that does not hold: says which and where, then aborts, which the
// fuzzer records as a finding (with the input) and the corpus replay as a failed test.
#define FUZZ_PROPERTY(condition, message)                                                              \
  do {                                                                                                 \
    if (!(condition)) {                                                                                \
      std::fprintf(stderr, "%s:%d: property does not hold: %s (%s)\n", __FILE__, __LINE__, message, \
                   #condition);                                                                        \
      std::abort();                                                                                    \
    }                                                                                                  \
  } while (false)
