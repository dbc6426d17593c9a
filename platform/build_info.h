#pragma once

namespace orvo::platform {

// What the build wrote into the programs (platform/build_info.cc.in, generated at every build).

// The project's version, followed by "+g" and the abbreviated git revision when the build was made
// from a git checkout, and by ".dirty" when tracked files differed from that revision:
// "0.1.0+g1a2b3c4d5e6f". A build from a source tree without git has the project's version alone.
const char* buildVersion();

// Where `cmake --install` puts the documentation (README.md, the protocol and the output schemas),
// as configured: the install prefix given at configure time.
const char* documentationDirectory();

}  // namespace orvo::platform
