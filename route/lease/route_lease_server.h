#pragma once

#include <string>

namespace orvo::route {

// Serves one route lease: takes an exclusive lock on the file at lockPath (created with mode 0600,
// never followed when it is a symbolic link), writes {"locked":true}, then answers each line of
// standard input (a JSON array of strings) with one flushed JSON line on standard output until the
// input ends. While the lease is held the speaker volume bridge forwards volume and mute between the
// virtual speaker and the device chosen with "volume-target". When another process holds the lock it
// writes {"busy":true} and returns. Raises ErrorRecord(NSPOSIXErrorDomain, errno) when the lock file
// cannot be opened or locked (nothing is written then), and when a line cannot be written (an
// "activate" whose reply was lost is put back first). SIGTERM, SIGINT and SIGHUP end the lease as the
// end of input does, whatever it is waiting for; nothing is written after them. On every way out the
// bridge is stopped and the forwarding mask cleared, and then the lock released; a mask that a killed
// lease left behind is also cleared once the lock is held. The protocol is described in
// docs/lease-protocol.md.
void serveRouteLease(const std::string& lockPath);

}  // namespace orvo::route
