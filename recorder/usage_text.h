#pragma once

// What "orvo-demo-recorder --help" prints (the pointer to the documentation follows it). Also the
// source of the manual page, through help2man: a heading ends with a colon, an entry is indented.
inline constexpr const char* usage_text = R"(Usage: orvo-demo-recorder AUDIO.wav EVENTS.jsonl MAX_SECONDS PARENT_PID
Records the first channel of the device named "ORVO Microphone" into a new 16-bit
mono WAV file and writes a JSON-lines event log beside it, until SIGINT, SIGTERM
or SIGHUP, MAX_SECONDS, the end of the process PARENT_PID, or a failure. A
recording writes nothing on standard output.

Arguments:
  AUDIO.wav      the WAV file to create; it must not exist yet
  EVENTS.jsonl   the event log to create; it must not exist yet
  MAX_SECONDS    the longest recording in seconds: more than 0, at most 3600
  PARENT_PID     the process to watch: the recording stops when it is gone
  --help         print this text (as the only argument)
  --version      print the name and version (as the only argument)

Exit status:
  0   the recording ended by signal, at MAX_SECONDS or with its parent
  2   a wrong command line; a wrong number of arguments also writes the usage
      line on standard error
  3   a file cannot be created
  4   a file or disk failure, or less than 128 MiB free
  5   a device failure: no virtual microphone, an unusable format, a lost
      device, or no audio for 5 seconds
  6   the device's audio IO could not be started or stopped
)";
