"""Checks the macOS CI workflow, which can only run on the hosting service's Mac runners: it parses as
YAML; it runs on an Intel and an Apple-silicon runner, none of them retired; every job has a time
limit; Homebrew installs no tool the runner images carry; it builds the universal release preset,
signs the programs with the hardened runtime and the recorder's entitlements, uploads them as a tar
archive that a step makes (the artifact service zips loose files without their run bits), and runs
the smoke script as a command of a step that can fail the job.

usage: check_workflow.py WORKFLOW
"""
import posixpath
import re
import shlex
import sys

import yaml

# Labels of the runner images in service. Intel Macs end with macOS 15.
INTEL_RUNNERS = {"macos-15-intel", "macos-15-large", "macos-latest-large"}
ARM_RUNNERS = {"macos-15", "macos-15-xlarge", "macos-latest", "macos-latest-xlarge", "macos-26",
               "macos-26-xlarge"}
# macOS 13 was retired in December 2025, macOS 14 in November 2026; older ones before them.
RETIRED_RUNNER = re.compile(r"^macos-(10\.\d+|11|12|13|14)(-.*)?$")
# The runner images carry these; installing them again through Homebrew has broken images before.
IMAGE_TOOLS = {"cmake", "pkg-config", "pkgconf", "ninja", "git", "python", "python3"}
SMOKE_SCRIPT = "tests/macos/smoke.sh"
ARCHIVE = re.compile(r"\.(tar|tar\.gz|tgz|tar\.xz|tar\.bz2)$")
PRESET = "apple-universal-release"


def runners(job):
    runs_on = job.get("runs-on")
    if isinstance(runs_on, str) and "matrix." in runs_on:
        matrix = job.get("strategy", {}).get("matrix", {})
        found = set()
        for key, value in matrix.items():
            if isinstance(value, list) and key not in ("include", "exclude"):
                found.update(v for v in value if isinstance(v, str))
        for entry in matrix.get("include", []):
            found.update(v for v in entry.values() if isinstance(v, str))
        return found
    if isinstance(runs_on, str):
        return {runs_on}
    return set(runs_on or [])


def commands(script):
    """The commands of a step's shell script, each as its list of words without leading variable
    assignments: lines joined where they end in a backslash, split at ; && || and |, comments
    dropped."""
    result = []
    for line in script.replace("\\\n", " ").splitlines():
        lexer = shlex.shlex(line, posix=True, punctuation_chars=";&|")
        lexer.whitespace_split = True
        lexer.commenters = "#"
        try:
            words = list(lexer)
        except ValueError:
            continue  # an unbalanced quote: not a command this check can read
        command = []
        for word in words + [";"]:
            if word and set(word) <= set(";&|"):
                while command and re.match(r"^[A-Za-z_]\w*=", command[0]):
                    command.pop(0)
                if command:
                    result.append(command)
                command = []
            else:
                command.append(word)
    return result


def runs_script(command, script):
    """Whether the command runs SCRIPT: as the program, or as the first argument of a shell."""
    def is_script(word):
        return word in (script, "./" + script)
    if not command:
        return False
    if is_script(command[0]):
        return True
    return command[0] in ("bash", "sh", "/bin/bash", "/bin/sh") and len(command) > 1 and is_script(command[1])


def preset(command):
    """The preset a cmake command names with --preset NAME or --preset=NAME."""
    for index, word in enumerate(command):
        if word.startswith("--preset="):
            return word.split("=", 1)[1]
        if word == "--preset" and index + 1 < len(command):
            return command[index + 1]
    return None


def makes_archive(command, archive):
    """Whether the command is a tar that creates a file named like ARCHIVE (a path's last part)."""
    if command[:1] != ["tar"]:
        return False
    creates = any(w == "--create" or (w.startswith("-") and not w.startswith("--") and "c" in w) for w in command)
    return creates and any(posixpath.basename(w.strip("\"'")) == archive for w in command)


def can_fail_job(job, step):
    """A step skipped by `if: false` or allowed to fail cannot fail the job."""
    for part in (job, step):
        if part.get("continue-on-error") is True:
            return False
        condition = part.get("if")
        if condition is False or (isinstance(condition, str) and condition.strip() in ("false", "${{ false }}")):
            return False
    return True


def problems(workflow):
    found = []
    jobs = (workflow or {}).get("jobs") or {}
    if not jobs:
        return ["no jobs"]
    all_runners = set()
    steps = []
    for name, job in jobs.items():
        all_runners |= runners(job)
        if not isinstance(job.get("timeout-minutes"), (int, float)):
            found.append(f"job {name} has no timeout-minutes")
        for step in job.get("steps") or []:
            run = step.get("run")
            steps.append((job, step, commands(run if isinstance(run, str) else "")))
    for runner in sorted(all_runners):
        if RETIRED_RUNNER.match(runner):
            found.append(f"runner {runner} is retired")
    if not all_runners & INTEL_RUNNERS:
        found.append(f"no Intel macOS runner among {sorted(all_runners)}")
    if not all_runners & ARM_RUNNERS:
        found.append(f"no Apple-silicon macOS runner among {sorted(all_runners)}")

    every = [(job, step, command) for job, step, step_commands in steps for command in step_commands]
    for _, _, command in every:
        if command[:2] == ["brew", "install"]:
            for tool in sorted(IMAGE_TOOLS & set(command[2:])):
                found.append(f"brew installs {tool}, which the runner image carries")

    def some(predicate):
        return any(can_fail_job(job, step) and predicate(command) for job, step, command in every)

    if not some(lambda c: c[:1] == ["cmake"] and "--build" not in c and preset(c) == PRESET):
        found.append(f"no step configures with the {PRESET} preset")
    if not some(lambda c: c[:2] == ["cmake", "--build"] and preset(c) == PRESET):
        found.append(f"no step builds the {PRESET} preset")
    if not some(lambda c: c[:1] == ["codesign"] and "runtime" in c and "--entitlements" in c):
        found.append("no step signs with the hardened runtime and entitlements")
    uploads = [step for _, step, _ in steps if str(step.get("uses", "")).startswith("actions/upload-artifact@")]
    if not uploads:
        found.append("no step uploads the programs")
    for step in uploads:
        path = str((step.get("with") or {}).get("path", "")).strip()
        archive = posixpath.basename(path)
        if not ARCHIVE.search(path):
            found.append(f"the upload of {path or 'nothing'} is not a tar archive: loose files lose their run bits")
        elif not any(makes_archive(command, archive) for _, _, command in every):
            found.append(f"no step makes the uploaded archive {archive} with tar")
    if not some(lambda c: runs_script(c, SMOKE_SCRIPT)):
        found.append(f"no step runs {SMOKE_SCRIPT}")
    return found


def main(path):
    with open(path, encoding="utf-8") as f:
        workflow = yaml.safe_load(f)
    found = problems(workflow)
    for problem in found:
        print(f"{path}: {problem}")
    return 1 if found else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
