"""Checks the macOS CI workflow, which can only run on the hosting service's Mac runners: it parses as
YAML, runs on both an Intel and an Apple-silicon runner, builds with the Apple preset and calls the
smoke script."""
import sys

import yaml

INTEL_RUNNERS = {"macos-15-intel", "macos-13", "macos-15-large", "macos-14-large"}
ARM_RUNNERS = {"macos-15", "macos-14", "macos-latest", "macos-26"}


def runners(job):
    runs_on = job.get("runs-on")
    if isinstance(runs_on, str) and "matrix." in runs_on:
        matrix = job.get("strategy", {}).get("matrix", {})
        found = set()
        for value in matrix.values():
            if isinstance(value, list):
                found.update(v for v in value if isinstance(v, str))
        for entry in matrix.get("include", []):
            found.update(v for v in entry.values() if isinstance(v, str))
        return found
    return {runs_on} if isinstance(runs_on, str) else set(runs_on or [])


def main(path):
    with open(path, encoding="utf-8") as f:
        workflow = yaml.safe_load(f)
    problems = []
    jobs = workflow.get("jobs") or {}
    if not jobs:
        problems.append("no jobs")
    all_runners = set()
    scripts = []
    for name, job in jobs.items():
        all_runners |= runners(job)
        for step in job.get("steps", []):
            if "run" in step:
                scripts.append(step["run"])
    if not all_runners & INTEL_RUNNERS:
        problems.append(f"no Intel macOS runner among {sorted(all_runners)}")
    if not all_runners & ARM_RUNNERS:
        problems.append(f"no Apple-silicon macOS runner among {sorted(all_runners)}")
    commands = "\n".join(scripts)
    for needed in ("--preset apple-universal-release", "tests/macos/smoke.sh"):
        if needed not in commands:
            problems.append(f"no step runs {needed!r}")
    for problem in problems:
        print(f"{path}: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
