"""Unit test of check_workflow.py: a small good workflow passes, and each fault in a table of small
bad ones is reported.

usage: python3 tests/macos/check_workflow_test.py
"""
import pathlib
import sys
import unittest

import yaml

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import check_workflow  # noqa: E402

GOOD = """
jobs:
  build:
    timeout-minutes: 30
    strategy:
      matrix:
        runner: [macos-15-intel, macos-15]
    runs-on: ${{ matrix.runner }}
    steps:
      - uses: actions/checkout@v4
      - run: brew install nlohmann-json
      - run: cmake --preset apple-universal-release
      - run: cmake --build --preset apple-universal-release
      - run: |
          codesign --force --sign - --options runtime \\
            --entitlements recorder/orvo-demo-recorder.entitlements bin/orvo-demo-recorder
      - run: PATH="$HOME/venv/bin:$PATH" tests/macos/smoke.sh "$HOME/orvo/bin"
      - run: tar -czf "$RUNNER_TEMP/programs.tar.gz" -C "$RUNNER_TEMP/orvo" .
      - uses: actions/upload-artifact@v4
        with:
          path: ${{ runner.temp }}/programs.tar.gz
"""

SMOKE = 'PATH="$HOME/venv/bin:$PATH" tests/macos/smoke.sh "$HOME/orvo/bin"'

# (what is wrong, replaced text of GOOD, replacement, problem reported)
FAULTS = [
    ("retired Intel runner", "macos-15-intel", "macos-13", "runner macos-13 is retired"),
    ("retired large runner", "macos-15-intel", "macos-14-large", "runner macos-14-large is retired"),
    ("no Intel runner", "macos-15-intel, macos-15", "macos-15", "no Intel macOS runner"),
    ("no Apple-silicon runner", "macos-15-intel, macos-15", "macos-15-intel", "no Apple-silicon macOS runner"),
    ("no time limit", "timeout-minutes: 30", "continue-on-error: false", "has no timeout-minutes"),
    ("brew installs cmake", "brew install nlohmann-json", "brew install cmake nlohmann-json",
     "brew installs cmake"),
    ("brew installs pkg-config", "brew install nlohmann-json", "brew install nlohmann-json pkg-config",
     "brew installs pkg-config"),
    ("other preset", "cmake --preset apple-universal-release", "cmake --preset default",
     "no step configures with the apple-universal-release preset"),
    ("preset only echoed", "cmake --build --preset apple-universal-release",
     "echo cmake --build --preset apple-universal-release", "no step builds"),
    ("no hardened runtime", "--options runtime", "", "no step signs"),
    ("no upload", "actions/upload-artifact@v4", "actions/cache@v4", "no step uploads"),
    ("loose files uploaded", "${{ runner.temp }}/programs.tar.gz", "${{ runner.temp }}/orvo/bin/",
     "is not a tar archive"),
    ("nothing named uploaded", "          path: ${{ runner.temp }}/programs.tar.gz\n", "",
     "the upload of nothing is not a tar archive"),
    ("archive never made", 'tar -czf "$RUNNER_TEMP/programs.tar.gz"', 'echo tar -czf "$RUNNER_TEMP/programs.tar.gz"',
     "no step makes the uploaded archive programs.tar.gz"),
    ("another archive made", '"$RUNNER_TEMP/programs.tar.gz" -C', '"$RUNNER_TEMP/other.tar.gz" -C',
     "no step makes the uploaded archive programs.tar.gz"),
    ("archive listed, not made", "tar -czf", "tar -tzf", "no step makes the uploaded archive"),
    ("smoke script only echoed", SMOKE, "echo tests/macos/smoke.sh", "no step runs tests/macos/smoke.sh"),
    ("smoke script only in a comment", f"- run: {SMOKE}", "- run: |\n          true  # tests/macos/smoke.sh",
     "no step runs"),
    ("smoke script only listed", SMOKE, "ls tests/macos/smoke.sh", "no step runs"),
    ("smoke script only tested for", SMOKE, "test -x tests/macos/smoke.sh", "no step runs"),
    ("smoke step skipped", f"- run: {SMOKE}", f"- if: false\n        run: {SMOKE}", "no step runs"),
    ("smoke step allowed to fail", f"- run: {SMOKE}", f"- continue-on-error: true\n        run: {SMOKE}",
     "no step runs"),
]

# Other ways of running the smoke script that count.
RUNS = [
    "tests/macos/smoke.sh build-universal/bin",
    "./tests/macos/smoke.sh build-universal/bin",
    "bash tests/macos/smoke.sh build-universal/bin",
    "cd . && tests/macos/smoke.sh build-universal/bin",
    "X=1 Y=2 tests/macos/smoke.sh \\\n  build-universal/bin",
]


class CheckWorkflowTest(unittest.TestCase):
    def check(self, text):
        return check_workflow.problems(yaml.safe_load(text))

    def test_good_workflow_passes(self):
        self.assertEqual(self.check(GOOD), [])

    def test_the_project_workflow_passes(self):
        root = pathlib.Path(__file__).resolve().parents[2]
        self.assertEqual(check_workflow.main(str(root / ".github/workflows/macos.yml")), 0)

    def test_each_fault_is_reported(self):
        for what, old, new, problem in FAULTS:
            with self.subTest(what):
                self.assertIn(old, GOOD)
                found = self.check(GOOD.replace(old, new))
                self.assertTrue(any(problem in p for p in found), f"{problem!r} not in {found}")

    def test_ways_of_running_the_smoke_script(self):
        for command in RUNS:
            with self.subTest(command):
                text = GOOD.replace(f"- run: {SMOKE}", "- run: |\n          " + command.replace("\n", "\n          "))
                self.assertEqual(self.check(text), [])

    def test_no_jobs(self):
        self.assertEqual(self.check("name: empty\n"), ["no jobs"])


if __name__ == "__main__":
    unittest.main()
