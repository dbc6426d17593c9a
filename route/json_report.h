#pragma once

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace orvo::route {

// Writes value as one JSON report line on stream: compact, keys sorted, followed by "\n", and flushes
// it. Raises the JSON writer's error record, having written nothing, when value cannot be
// serialised, and ("NSPOSIXErrorDomain", errno) when the line cannot be written and flushed whole: a
// report that never reached the host is a failure, not a success.
void output(const nlohmann::json& value, std::FILE* stream = stdout);

// Writes text, already serialised, and a line feed on stream as output does; raises
// ("NSPOSIXErrorDomain", errno) when it cannot be written and flushed whole.
void outputLine(const std::string& text, std::FILE* stream = stdout);

// Writes text and a line feed as outputLine does, unless the descriptor interrupt (-1: none) is or
// becomes readable first: then it writes no more and returns false. On a pipe, a line of up to
// PIPE_BUF bytes (at least 512) is then either written whole or not at all. Returns true once the
// line is written; raises as outputLine does.
bool outputLineUnless(int interrupt, const std::string& text, std::FILE* stream = stdout);

}  // namespace orvo::route
