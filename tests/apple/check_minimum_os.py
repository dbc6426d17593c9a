#!/usr/bin/env python3
"""Checks what linking the Apple build does not: the minimum macOS of everything it is made of.

1. Every object file of the project's targets and of the libraries built with them, in each build
   tree, is built for MIN_OS (LC_BUILD_VERSION minos). The linker takes objects of any minimum and
   stamps the program with its own, so a source compiled for a later macOS would go unnoticed.
2. Every universal program is a Mach-O executable with exactly the slices of ARCHS, each of them for
   MIN_OS.

usage: check_minimum_os.py OBJDUMP MIN_OS ARCHS BUILD_DIR... -- PROGRAM...
       OBJDUMP is llvm-objdump (of any version), ARCHS comma-separated (arm64,x86_64).
"""

import pathlib
import re
import subprocess
import sys

# "(architecture arm64)" heads each slice of a universal file in llvm-objdump's output.
SLICE = re.compile(r"^\S.* \(architecture (\S+)\):$", re.M)
MINOS = re.compile(r"^\s*minos (\S+)$", re.M)
FILETYPE = re.compile(r"^\s*MH_MAGIC\S*\s+\S+\s+\S+\s+\S+\s+(\S+)", re.M)


def private_headers(objdump, path):
    return subprocess.run([objdump, "--macho", "--private-headers", "--arch=all", str(path)],
                          capture_output=True, text=True, check=True).stdout


def object_failures(objdump, build, min_os):
    objects = sorted(build.rglob("*.dir/**/*.o"))
    if not objects:
        return [f"{build}: no object files"]
    failures = []
    for obj in objects:
        found = MINOS.findall(private_headers(objdump, obj))
        if found != [min_os]:
            failures.append(f"{build.name}/{obj.relative_to(build)}: built for macOS {found or 'unknown'}, not {min_os}")
    return failures


def program_failures(objdump, program, min_os, archs):
    headers = private_headers(objdump, program)
    starts = list(SLICE.finditer(headers))
    if not starts:
        return [f"{program.name}: not a universal binary"]
    failures = []
    slices = {}
    for index, start in enumerate(starts):
        end = starts[index + 1].start() if index + 1 < len(starts) else len(headers)
        slices[start.group(1)] = headers[start.end():end]
    if sorted(slices) != sorted(archs):
        failures.append(f"{program.name}: slices {sorted(slices)}, not {sorted(archs)}")
    for arch, text in sorted(slices.items()):
        filetype = FILETYPE.findall(text)
        if filetype != ["EXECUTE"]:
            failures.append(f"{program.name} {arch}: file type {filetype or 'unknown'}, not an executable")
        found = MINOS.findall(text)
        if found != [min_os]:
            failures.append(f"{program.name} {arch}: built for macOS {found or 'unknown'}, not {min_os}")
    return failures


def main(arguments):
    if "--" not in arguments or arguments.index("--") < 4:
        sys.exit(__doc__)
    split = arguments.index("--")
    objdump, min_os, archs = arguments[0], arguments[1], arguments[2].split(",")
    builds = [pathlib.Path(b) for b in arguments[3:split]]
    programs = [pathlib.Path(p) for p in arguments[split + 1:]]
    failures = []
    for build in builds:
        failures += object_failures(objdump, build, min_os)
    for program in programs:
        failures += program_failures(objdump, program, min_os, archs)
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
