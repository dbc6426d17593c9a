#!/usr/bin/env python3
"""Checks an Apple build tree made by check_apple_build.sh, for one architecture and one SDK.

1. Every object file is built for the deployment target (LC_BUILD_VERSION minos).
2. Every symbol that an object of platform/macos/ needs from outside the project is exported, for
   this architecture, by a framework or library the build links (its `.tbd` export list in the SDK,
   following re-exported libraries), or is a C or C++ runtime symbol (see runtime_symbol()).

A misspelt or missing platform call compiles when something declares it, but fails here, as it
would fail to link on a Mac.

usage: check_platform_symbols.py BUILD_DIR SDK_DIR ARCH MIN_OS MACOS_SOURCE_DIR
"""

import pathlib
import re
import subprocess
import sys

LIST_KEY = re.compile(
    r"^\s*-?\s*(targets|symbols|objc-classes|objc-eh-types|objc-ivars|weak-symbols|"
    r"thread-local-symbols|libraries)\s*:\s*\[(.*?)\]",
    re.M | re.S,
)
TOP_KEY = re.compile(r"^([a-z][a-z-]*)\s*:", re.M)


def items(text):
    return [item.strip().strip("'\"") for item in text.split(",") if item.strip()]


def parse_tbd(path):
    """Yields (install name, {arch-platform target: exported symbols}, {target: re-exported libraries})
    for each document of a text-based stub file."""
    for document in re.split(r"^---.*$", path.read_text(), flags=re.M):
        name = re.search(r"^install-name:\s*'?([^'\n]+)'?", document, re.M)
        if not name:
            continue
        exports = {}
        reexports = {}
        starts = [(m.start(), m.group(1)) for m in TOP_KEY.finditer(document)]
        for index, (start, key) in enumerate(starts):
            end = starts[index + 1][0] if index + 1 < len(starts) else len(document)
            if key not in ("exports", "reexports", "reexported-libraries"):
                continue  # "undefineds" lists what the library needs, not what it offers
            targets = []
            for match in LIST_KEY.finditer(document, start, end):
                kind, values = match.group(1), items(match.group(2))
                if kind == "targets":
                    targets = values
                    continue
                if kind == "libraries":
                    for target in targets:
                        reexports.setdefault(target, set()).update(values)
                    continue
                if kind == "objc-classes":
                    values = [f"_OBJC_{prefix}_$_{c}" for c in values for prefix in ("CLASS", "METACLASS")]
                elif kind == "objc-eh-types":
                    values = [f"_OBJC_EHTYPE_$_{c}" for c in values]
                elif kind == "objc-ivars":
                    values = [f"_OBJC_IVAR_$_{c}" for c in values]
                for target in targets:
                    exports.setdefault(target, set()).update(values)
        yield name.group(1).strip(), exports, reexports


def exported_symbols(sdk, frameworks, libraries, target):
    """What linking these frameworks and libraries offers: their exports and those of every library
    they re-export, transitively."""
    documents = {}
    for tbd in list(sdk.glob("System/Library/Frameworks/**/*.tbd")) + list(sdk.glob("usr/lib/*.tbd")):
        for name, exports, reexports in parse_tbd(tbd):
            documents.setdefault(name, (exports, reexports))
    pending = []
    for framework in frameworks:
        stub = sdk / "System/Library/Frameworks" / f"{framework}.framework" / f"{framework}.tbd"
        if not stub.exists():
            sys.exit(f"linked framework {framework} has no export list in {sdk}")
        pending.append(next(parse_tbd(stub))[0])
    for library in libraries:
        pending.append(next(parse_tbd(sdk / "usr/lib" / f"lib{library}.tbd"))[0])
    seen = set()
    symbols = set()
    while pending:
        name = pending.pop()
        if name in seen:
            continue
        seen.add(name)
        if name not in documents:
            sys.exit(f"re-exported library {name} has no export list in {sdk}")
        exports, reexports = documents[name]
        symbols |= exports.get(target, set())
        pending.extend(reexports.get(target, ()))
    return symbols


def header_declarations(sdk):
    """Names that the SDK's C headers (usr/include) declare as a function or a variable: followed by
    "(", an array size or ";"."""
    names = set()
    pattern = re.compile(r"\b([A-Za-z_]\w*)\s*(?:\(|\[[^\]\n]*\]|;)")
    for header in (sdk / "usr/include").rglob("*.h"):
        names.update(pattern.findall(header.read_text(errors="replace")))
    return names


def demangle(names):
    if not names:
        return {}
    result = subprocess.run(["llvm-cxxfilt", "-n"], input="\n".join(n[1:] for n in names),
                            capture_output=True, text=True, check=True)
    return dict(zip(names, result.stdout.splitlines()))


# The SDK subsets hold no export list for libSystem (libc, libdispatch, the blocks runtime),
# libc++, libc++abi or libunwind, which every program links. A symbol that none of the linked
# frameworks exports is accepted as theirs only when it is
#   - a C name that the SDK's usr/include headers declare (strtod, dispatch_async_f, _dispatch_main_q),
#   - a C++ name of namespace std, of the C++ ABI (__cxxabiv1) or operator new/delete (libc++ and
#     libc++abi), told by its demangled form,
#   - the C++ ABI's __cxa_*, __dynamic_cast and __gxx_personality_v0 and the unwinder's _Unwind_Resume,
#   - the stack protector's __stack_chk_fail and __stack_chk_guard, which clang emits.
# Everything else, a misspelt Core Audio call above all, fails the check.
RUNTIME_NAMES = {"___gxx_personality_v0", "___dynamic_cast", "__Unwind_Resume", "___stack_chk_fail",
                 "___stack_chk_guard"}
STD_CXX = re.compile(r"^(?:(?:typeinfo|typeinfo name|vtable|VTT) for )?(?:std::|__cxxabiv1::|operator (?:new|delete))")


def runtime_symbol(symbol, declared, demangled):
    if symbol in RUNTIME_NAMES or symbol.startswith("___cxa_"):
        return True
    if symbol.startswith("__Z"):
        return bool(STD_CXX.match(demangled.get(symbol, "")))
    return symbol.startswith("_") and symbol[1:] in declared


def nm(arguments):
    result = subprocess.run(["llvm-nm", "--just-symbol-name", *arguments], capture_output=True, text=True, check=True)
    return {line.strip() for line in result.stdout.splitlines() if line.strip() and not line.endswith(":")}


def main():
    build, sdk, arch, min_os, macos_sources = sys.argv[1:6]
    build, sdk, macos_sources = pathlib.Path(build), pathlib.Path(sdk), pathlib.Path(macos_sources)
    failures = []

    # The objects of the project's targets (CMake's own probes live elsewhere).
    objects = sorted(p for p in build.rglob("*.dir/**/*.o"))
    for obj in objects:
        headers = subprocess.run(["llvm-objdump", "--macho", "--private-headers", str(obj)],
                                 capture_output=True, text=True, check=True).stdout
        found = re.findall(r"^\s*minos (\S+)", headers, re.M)
        if found != [min_os]:
            failures.append(f"{obj.relative_to(build)}: built for macOS {found or 'unknown'}, not {min_os}")

    sources = sorted(p.name for p in macos_sources.iterdir() if p.suffix in (".cc", ".mm"))
    backend = [obj for obj in objects if obj.parent.name == "macos"]
    if sorted(obj.name[: -len(".o")] for obj in backend) != sources:
        sys.exit(f"objects of platform/macos/ in {build} do not match its sources {sources}")

    ninja = (build / "build.ninja").read_text()
    frameworks = sorted(set(re.findall(r"-framework (\w+)", ninja)))
    # Objective-C code (ARC, messages, classes) links libobjc, which the compiler driver adds.
    exported = exported_symbols(sdk, frameworks, ["objc"], f"{arch}-macos")
    defined = nm(["--defined-only", *map(str, objects)])
    outside = nm(["--undefined-only", *map(str, backend)]) - defined
    needed = outside - exported
    declared = header_declarations(sdk)
    demangled = demangle(sorted(s for s in needed if s.startswith("__Z")))
    for symbol in sorted(needed):
        if not runtime_symbol(symbol, declared, demangled):
            failures.append(f"undefined symbol {symbol} is exported by none of {', '.join(frameworks)}, libobjc "
                            "or the C and C++ runtime")

    for failure in failures:
        print(f"{sdk.name} {arch}: {failure}", file=sys.stderr)
    if failures:
        sys.exit(1)
    print(f"{sdk.name} {arch}: {len(objects)} objects for macOS {min_os}; platform/macos/ uses "
          f"{len(outside - needed)} symbols of {', '.join(frameworks)} and libobjc, {len(needed)} of the C "
          "and C++ runtime")


if __name__ == "__main__":
    main()
