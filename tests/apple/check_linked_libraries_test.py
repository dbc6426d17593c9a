"""Unit test of check_linked_libraries.py against the listings llvm-objdump --dylibs-used prints: each
program with its own table passes, and a framework outside a program's table fails with a line naming
the program, the slice and the framework.

usage: python3 tests/apple/check_linked_libraries_test.py
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECKER = pathlib.Path(__file__).resolve().parent / "check_linked_libraries.py"

FRAMEWORKS = "/System/Library/Frameworks"
LIBRARIES = {
    "CoreAudio": f"{FRAMEWORKS}/CoreAudio.framework/Versions/A/CoreAudio",
    "CoreFoundation": f"{FRAMEWORKS}/CoreFoundation.framework/Versions/A/CoreFoundation",
    "CoreGraphics": f"{FRAMEWORKS}/CoreGraphics.framework/Versions/A/CoreGraphics",
    "ApplicationServices": f"{FRAMEWORKS}/ApplicationServices.framework/Versions/A/ApplicationServices",
    "AppKit": f"{FRAMEWORKS}/AppKit.framework/Versions/C/AppKit",
    "Foundation": f"{FRAMEWORKS}/Foundation.framework/Versions/C/Foundation",
    "libobjc": "/usr/lib/libobjc.A.dylib",
    "libc++": "/usr/lib/libc++.1.dylib",
    "libSystem": "/usr/lib/libSystem.B.dylib",
}
ROUTE = ["CoreAudio", "CoreFoundation", "CoreGraphics", "libc++", "libSystem"]
OBSERVER = ["ApplicationServices", "AppKit", "Foundation", "CoreFoundation", "libobjc", "libc++", "libSystem"]
RECORDER = ["CoreAudio", "CoreFoundation", "libc++", "libSystem"]

# Stands in for llvm-objdump: prints the listing that the "program" file holds.
FAKE_OBJDUMP = "#!/usr/bin/env python3\nimport sys\nsys.stdout.write(open(sys.argv[-1]).read())\n"


def listing(path, slices):
    """What llvm-objdump --macho --dylibs-used --arch=all prints: {arch: [library names]}."""
    text = ""
    for arch, names in slices.items():
        text += f"{path} (architecture {arch}):\n"
        text += "".join(f"\t{LIBRARIES[n]} (compatibility version 1.0.0, current version 1.0.0)\n" for n in names)
    return text


class CheckLinkedLibraries(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.objdump = os.path.join(self.dir.name, "llvm-objdump")
        pathlib.Path(self.objdump).write_text(FAKE_OBJDUMP)
        os.chmod(self.objdump, 0o755)

    def tearDown(self):
        self.dir.cleanup()

    def check(self, programs):
        """Runs the checker on {program name: {arch: [names]}}: (exit status, standard error)."""
        paths = []
        for name, slices in programs.items():
            path = os.path.join(self.dir.name, name)
            pathlib.Path(path).write_text(listing(path, slices))
            paths.append(path)
        result = subprocess.run([sys.executable, str(CHECKER), self.objdump, *paths], capture_output=True, text=True)
        return result.returncode, result.stderr

    def test_each_program_within_its_table_passes(self):
        self.assertEqual(self.check({
            "orvo-audio-route": {"arm64": ROUTE, "x86_64": ROUTE},
            "orvo-meet-microphone": {"arm64": OBSERVER, "x86_64": OBSERVER},
            "orvo-demo-recorder": {"arm64": RECORDER, "x86_64": RECORDER},
        }), (0, ""))

    def test_a_framework_outside_the_table_is_named(self):
        cases = [
            ("orvo-demo-recorder", "AppKit", "CoreAudio, CoreFoundation, libc++, libSystem"),
            ("orvo-demo-recorder", "Foundation", "CoreAudio, CoreFoundation, libc++, libSystem"),
            ("orvo-meet-microphone", "CoreAudio",
             "AppKit, ApplicationServices, CoreFoundation, Foundation, libc++, libobjc, libSystem"),
            ("orvo-audio-route", "AppKit", "CoreAudio, CoreFoundation, CoreGraphics, libc++, libSystem"),
            ("orvo-audio-route", "libobjc", "CoreAudio, CoreFoundation, CoreGraphics, libc++, libSystem"),
        ]
        own = {"orvo-audio-route": ROUTE, "orvo-meet-microphone": OBSERVER, "orvo-demo-recorder": RECORDER}
        for program, extra, table in cases:
            with self.subTest(program=program, extra=extra):
                # Only the x86_64 slice loads it: every slice is looked at.
                status, errors = self.check({program: {"arm64": own[program], "x86_64": own[program] + [extra]}})
                self.assertEqual(status, 1)
                self.assertEqual(errors, f"{program} x86_64: loads {extra} ({LIBRARIES[extra]}), which is not "
                                         f"among what it may load: {table}\n")

    def test_a_program_without_a_table_fails(self):
        self.assertEqual(self.check({"orvo-sim": {"arm64": ["libSystem"]}}),
                         (1, "orvo-sim: no table of what it may load\n"))


if __name__ == "__main__":
    unittest.main()
