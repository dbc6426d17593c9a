#!/usr/bin/env python3
"""Checks that each Apple program loads only the frameworks and libraries of its table.

A framework on a program's link line is loaded at every start, whether the program calls it or not:
AppKit alone costs a helper that the host starts often noticeable time and memory. Each program's load
commands (LC_LOAD_DYLIB and kin, as llvm-objdump --macho --dylibs-used lists them for every slice) must
name only what the table below allows it; the first line of output for a failure names the program,
the slice, and what it loads outside its table.

usage: check_linked_libraries.py OBJDUMP PROGRAM...
       OBJDUMP is llvm-objdump (of any version); each PROGRAM's file name picks its table row.
"""

import pathlib
import re
import subprocess
import sys

# What each program may load, by framework or library name.
ALLOWED = {
    # Core Audio, Core Foundation strings and numbers, Quartz events for "click"; dispatch in libSystem.
    "orvo-audio-route": {"CoreAudio", "CoreFoundation", "CoreGraphics", "libc++", "libSystem"},
    # The Accessibility interface (ApplicationServices), NSRunningApplication (AppKit: nothing else
    # offers it) with the Foundation and Objective-C runtime it needs, Core Foundation values.
    "orvo-meet-microphone": {"ApplicationServices", "AppKit", "Foundation", "CoreFoundation", "libobjc",
                             "libc++", "libSystem"},
    # Core Audio and the Core Foundation strings of device names; the rest is the system library.
    "orvo-demo-recorder": {"CoreAudio", "CoreFoundation", "libc++", "libSystem"},
}

# "NAME (architecture ARCH):" heads each slice of a universal file, "NAME:" a thin one.
HEADER = re.compile(r"^(\S.*?)(?: \(architecture (\S+)\))?:$")
FRAMEWORK = re.compile(r"/([^/]+)\.framework/")


def library_name(path):
    """CoreAudio for .../CoreAudio.framework/Versions/A/CoreAudio, libc++ for /usr/lib/libc++.1.dylib."""
    framework = FRAMEWORK.search(path)
    if framework:
        return framework.group(1)
    base = path.rsplit("/", 1)[-1]
    return base.split(".", 1)[0] if base.startswith("lib") else base


def loads(objdump, program):
    """{slice: [(name, path), ...]} for every slice of the program."""
    text = subprocess.run([objdump, "--macho", "--dylibs-used", "--arch=all", str(program)],
                          capture_output=True, text=True, check=True).stdout
    slices, current = {}, None
    for line in text.splitlines():
        header = HEADER.match(line)
        if header:
            current = header.group(2) or "thin"
            slices[current] = []
        elif line.strip() and current is not None:
            path = line.strip().split(" (", 1)[0]
            slices[current].append((library_name(path), path))
    return slices


def failures(objdump, program):
    allowed = ALLOWED.get(program.name)
    if allowed is None:
        return [f"{program.name}: no table of what it may load"]
    slices = loads(objdump, program)
    if not slices:
        return [f"{program.name}: llvm-objdump lists no slice"]
    found = []
    for arch, libraries in sorted(slices.items()):
        for name, path in libraries:
            if name not in allowed:
                found.append(f"{program.name} {arch}: loads {name} ({path}), which is not among what it may load: "
                             f"{', '.join(sorted(allowed, key=str.lower))}")
    return found


def main(arguments):
    if len(arguments) < 2:
        sys.exit(__doc__)
    objdump, programs = arguments[0], [pathlib.Path(p) for p in arguments[1:]]
    found = [f for program in programs for f in failures(objdump, program)]
    for failure in found:
        print(failure, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
