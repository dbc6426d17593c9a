#pragma once

namespace orvo::platform {

// Makes sure descriptors 0, 1 and 2 are open, on /dev/null where they are not. A host that starts a
// program with one of them closed would otherwise see the next file the program opens take its
// number: requests read from a lock file, a log written on standard error. Call it first in main,
// before anything opens a file. Returns false when /dev/null cannot be opened; the program then
// goes on as it would have without the call.
bool ensureStandardDescriptorsOpen() noexcept;

}  // namespace orvo::platform
