#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvo::test {

// Why line does not match docs/schemas/<schema>.schema.json, or nothing when it does. Lines are checked
// by one python3-jsonschema co-process per test binary, started on first use.
std::optional<std::string> schemaProblem(const std::string& schema, const std::string& line);

// Fails the running test, naming the schema, the line and the reason, when line does not match.
void expectMatchesSchema(const std::string& schema, const std::string& line);

// The schema of every line that program (a path) prints on standard output when started with args:
// the route tool's report by its command word, or the lease's replies; the observer's result. Empty when
// that output is not checked, as for "--help" or "--version" alone.
std::string outputSchema(const std::string& program, const std::vector<std::string>& args);

// Checks every complete line of output against schema (nothing when schema is empty).
void expectOutputMatchesSchema(const std::string& schema, const std::string& output);

}  // namespace orvo::test
