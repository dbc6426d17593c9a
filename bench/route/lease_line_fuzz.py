#!/usr/bin/env python3
"""Fuzzes the lease's line protocol: sends many random request lines to one lease on a fresh default
world and checks that every line gets exactly one reply, in order, of the kind that line calls for.

usage: lease_line_fuzz.py PATH/TO/orvo-audio-route [LINES] [SEED]

Prints the figure on one line: lines sent, replies checked, and lines per second. Exits with 1 at the
first reply that is missing, extra, out of order or of the wrong kind.
"""
import json
import os
import random
import subprocess
import sys
import tempfile
import threading
import time

MAX_LINE = 64 * 1024


def garbage(rng):
    # Starts with a control character, so it is never JSON; holds no line feed.
    body = bytes(rng.choice([b for b in range(256) if b != 0x0A]) for _ in range(rng.randint(0, 80)))
    return b"\x01" + body


def words(rng, count):
    alphabet = "abcXYZ019 -_()/\\\"'é✓"
    return [''.join(rng.choice(alphabet) for _ in range(rng.randint(0, 12))) for _ in range(count)]


def encode(rng, value):
    return json.dumps(value, ensure_ascii=rng.random() < 0.5).encode()


# Each maker gives (line without its line feed, check of the parsed reply).
def error(code):
    return lambda reply: reply == {"error": code}


def result_with(key):
    return lambda reply: list(reply) == ["result"] and key in reply["result"]


MAKERS = [
    lambda rng: (garbage(rng), error(3840)),
    lambda rng: (b"", error(3840)),
    lambda rng: (encode(rng, {"volume-status": words(rng, 1)[0]}), error(3840)),
    lambda rng: (encode(rng, ["status", rng.randint(-5, 5)]), error(3840)),
    lambda rng: (encode(rng, words(rng, 2) + [None]), error(3840)),
    lambda rng: (b"[]", error(400)),
    lambda rng: (b" [ ] ", error(400)),
    lambda rng: (encode(rng, ["volume-status"] + words(rng, rng.randint(0, 3))), result_with("supported")),
    lambda rng: (encode(rng, ["status"] + words(rng, rng.randint(0, 2))), result_with("devices")),
    lambda rng: (encode(rng, ["restore", "", ""]), result_with("restored")),
    lambda rng: (encode(rng, ["no-such-" + words(rng, 1)[0]] + words(rng, 2)), error(400)),
    lambda rng: (encode(rng, ["volume-target"]), error(400)),
    lambda rng: (encode(rng, ["volume-target"] + words(rng, 2)), error(400)),
    lambda rng: (encode(rng, ["volume-target", "No Such Device " + words(rng, 1)[0]]), error(404)),
    lambda rng: (encode(rng, ["recover", "x"]), error(400)),
    lambda rng: (encode(rng, ["status"]) + b"\x00" + garbage(rng), error(3840)),
    lambda rng: (b"[\"status\",\"" + b"x" * (MAX_LINE + rng.randint(1, 5000)) + b"\"]", error(413)),
]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    program = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    rng = random.Random(seed)

    plan = []
    for _ in range(count):
        plan.append(rng.choice(MAKERS)(rng))

    with tempfile.TemporaryDirectory() as directory:
        environment = dict(os.environ, ORVO_SIM_WORLD=os.path.join(directory, "world.json"))
        lease = subprocess.Popen([program, "lease", os.path.join(directory, "lease.lock")], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, env=environment)
        started = time.monotonic()

        def feed():
            for line, _ in plan:
                lease.stdin.write(line + b"\n")
            lease.stdin.close()

        writer = threading.Thread(target=feed)
        writer.start()
        if lease.stdout.readline() != b'{"locked":true}\n':
            sys.exit("no locked line")
        for number, (line, check) in enumerate(plan, 1):
            raw = lease.stdout.readline()
            try:
                reply = json.loads(raw)
            except ValueError:
                reply = None
            if not raw.endswith(b"\n") or not check(reply):
                sys.exit(f"line {number} ({line[:60]!r}): unexpected reply {raw[:200]!r}")
        extra = lease.stdout.read()
        writer.join()
        status = lease.wait()
        elapsed = time.monotonic() - started
        if extra or status != 0:
            sys.exit(f"after the last reply: {extra[:200]!r}, exit status {status}")
    print(f"lease line fuzz: {count} lines, {count} replies, one each and in order; "
          f"{count / elapsed:.0f} lines/s (seed {seed})")


if __name__ == "__main__":
    main()
