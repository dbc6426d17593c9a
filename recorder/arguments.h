#pragma once

#include <sys/types.h>

// The recorder's numeric arguments. Each returns true and stores the value when the whole text is
// accepted.

// MAX_SECONDS: a floating-point number in strtod's syntax (leading white space, sign, exponent and
// hexadecimal forms) that uses up the whole text, is finite, greater than 0 and at most 3600.
bool parse_max_seconds(const char* text, double* seconds);

// PARENT_PID: a base-10 integer (leading white space and sign allowed) that uses up the whole text, is at
// least 2 and fits a process id (a larger one would be truncated and watch some other process).
bool parse_parent_pid(const char* text, pid_t* pid);
