"""Runs tools/verify-mac.sh whole against the simulated machine, with this script as the person.

Usage: verify_mac_on_sim.py BIN_DIR [--ignore-volume-writes speakers|virtual-speaker | --no-driver]

The machine starts as a Mac with the driver installed would: Chrome running without a meeting, the
terminal not yet granted Accessibility, and the ORVO Microphone delivering silence, as macOS does until
the terminal may use the microphone. The script's osascript and afplay are the stand-ins in
sim-mac-commands/. For each thing the script asks a person to do, this script does it through
orvo-sim and answers; for each question it looks at the machine and answers as a person who watched
would. It also does what macOS does that the simulated machine leaves out: while the recorder runs, it
lists the recorder's pid among the audio clients with the ORVO Microphone as input, and reports that
microphone running. The simulated machine has no Spaces: a window "moved to another Space" stays
listed. It then checks the script's table of results and exit status.

--ignore-volume-writes makes the built-in speakers ("speakers") or the ORVO Speaker ("virtual-speaker")
ignore every volume write of the programs (a fault), so that forwarding onto them fails: the script
must show that one check as FAIL and exit 1, however the lease describes what it wrote.
--no-driver takes the ORVO devices out: the script must stop at step 1 with exit 2, asking nothing.
"""
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
SPEAKERS, VIRTUAL_SPEAKER, VIRTUAL_MICROPHONE = "BuiltInSpeakerDevice", "ORVO Speaker_UID", "ORVO Microphone_UID"
# Where the person leaves the pointer, as JavaScript prints it; the click must land at it rounded to a
# tenth.
POINTER = "512.3333333333334 287.66666666666663"
CLICK_AT = (512.3, 287.7)

# The rows of the results table, each with what it shows on this machine when nothing is broken.
RESULTS = [
    ("driver installed", "ok"),
    ("activate/restore round trip", "ok"),
    ("the lease takes the lock", "ok"),
    ("volume-target on the built-in speakers", "ok"),
    ("target volume reaches the virtual speaker", "ok"),
    ("virtual speaker volume reaches the target", "ok"),
    ("virtual speaker mute reaches the target", "ok"),
    ("the lease ends with its input", "ok"),
    ("no forwarding (no listener) after the lease", "ok"),
    ("the recorder listed with the ORVO Microphone as input", "ok"),
    ("the microphone reported in use while recording", "ok"),
    ("recording holds sound", "ok"),
    ("no IO callback after the stop", "ok"),
    ("observer on a Meet page", "ok"),
    ("meeting in a window on another Space", "note"),
    ("observer on the picture-in-picture window", "ok"),
    ("click", "ok"),
    ("output matches the schemas", "ok"),
]
# The check that a device ignoring the programs' volume writes must fail, by device.
IGNORING = {"speakers": (SPEAKERS, "virtual speaker volume reaches the target"),
            "virtual-speaker": (VIRTUAL_SPEAKER, "target volume reaches the virtual speaker")}
RECORDER_PID = re.compile(r"the recorder's pid: (\d+)$")


class Machine:
    def __init__(self, bin_dir, env):
        self.bin_dir, self.env = bin_dir, env

    def sim(self, *args):
        return subprocess.run([os.path.join(self.bin_dir, "orvo-sim"), *args], env=self.env, check=True,
                              capture_output=True, text=True).stdout

    def world(self):
        return json.loads(self.sim("show"))

    def device(self, uid):
        return next(d for d in self.world()["devices"] if d["uid"] == uid)

    def play(self, steps):
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump({"steps": [dict(step, atMs=0) for step in steps]}, f)
        try:
            self.sim("play", f.name)
        finally:
            os.unlink(f.name)


def picture_in_picture_window(meeting_id):
    return {"AXRole": "AXWindow", "AXTitle": "Meet - " + meeting_id, "AXDocument": {"url": "about:blank"},
            "AXChildren": [
                {"AXRole": "AXGroup", "AXChildren": [
                    {"AXRole": "AXStaticText", "AXValue": "meet.google.com"},
                    {"AXRole": "AXButton", "AXEnabled": True, "AXDescription": "Back to tab"}]},
                {"AXRole": "AXWebArea", "AXURL": {"url": "about:blank"}, "AXChildren": [
                    {"AXRole": "AXButton", "AXEnabled": True, "AXTitle": "Leave call"}]}]}


class Person:
    """Does what the script asks, on the simulated machine, and answers its questions."""

    def __init__(self, machine, state_dir):
        self.machine, self.state_dir = machine, state_dir
        self.asked = []

    def answer(self, prompt):
        m = self.machine
        for key, action in [
            ("In Sound settings, choose ", lambda: self.choose_output(prompt)),
            ("use the microphone", lambda: m.sim("set-device", VIRTUAL_MICROPHONE, "input", json.dumps(
                {"channels": [{"waveform": "sine", "frequency": 880, "amplitude": 0.5}]}))),
            ("Choose your usual output again", lambda: m.sim("set-default", "output", SPEAKERS)),
            ("open a Google Meet meeting", self.join_meeting),
            ("to another Space", lambda: None),
            ("picture-in-picture window", self.switch_tab),
            ("put the pointer over", self.place_pointer),
            ("Did the TextEdit window come to the front", lambda: "y" if self.clicked_at_pointer() else "n"),
        ]:
            if key in prompt:
                self.asked.append(key)
                answer = action()
                return answer if answer in ("y", "n") else ""
        raise AssertionError("the script asks something no one here knows: " + prompt)

    def recorder_started(self, pid):
        """What macOS shows while the recorder records: its process among the audio clients, with the
        microphone as input, and the microphone running."""
        m = self.machine
        microphone = m.device(VIRTUAL_MICROPHONE)["id"]
        processes = m.world()["processes"] + [{
            "id": 900, "bundle": None, "pid": pid, "inputDevices": [microphone], "outputDevices": [],
            "runningInput": True, "runningOutput": False}]
        m.sim("set", "processes", json.dumps(processes))
        m.sim("set-device", VIRTUAL_MICROPHONE, "runningSomewhere", "true")

    def choose_output(self, prompt):
        name = prompt.split("choose ", 1)[1].split(" as the output", 1)[0]
        uid = next(d["uid"] for d in self.machine.world()["devices"] if d["name"] == name)
        self.machine.sim("set-default", "output", uid)

    def join_meeting(self):
        accessibility = self.machine.world()["accessibility"]
        accessibility["trusted"] = True
        self.machine.sim("set", "accessibility", json.dumps(accessibility))
        self.machine.play([{"action": "add-meeting", "meetingId": "abc-defg-hij"}])

    def switch_tab(self):
        self.machine.play([{"action": "remove-meeting", "meetingId": "abc-defg-hij"},
                           {"action": "add-window", "window": picture_in_picture_window("abc-defg-hij")}])

    def place_pointer(self):
        pathlib.Path(self.state_dir, "pointer").write_text(POINTER + "\n")

    def clicked_at_pointer(self):
        events = [json.loads(line) for line in self.machine.sim("events").splitlines()]
        return [(e["type"], e["x"], e["y"]) for e in events if e["type"] in (1, 2)] == [
            (1, *CLICK_AT), (2, *CLICK_AT)]


def run_script(person, env):
    """Runs the script, answering each prompt (a question left open on its output) as it comes."""
    script = subprocess.Popen([str(ROOT / "tools" / "verify-mac.sh"), person.machine.bin_dir], env=env,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    transcript, pending = b"", b""
    while True:
        chunk = os.read(script.stdout.fileno(), 4096)
        if not chunk:
            break
        transcript += chunk
        pending += chunk
        sys.stdout.buffer.write(chunk)  # as it comes, so that a test that times out shows where
        sys.stdout.flush()
        *lines, pending = pending.split(b"\n")
        for line in lines:
            started = RECORDER_PID.search(line.decode("utf-8", "replace"))
            if started:
                person.recorder_started(int(started.group(1)))
        prompt = pending.decode("utf-8", "replace")
        if prompt.endswith(" [y/n] ") or prompt.endswith(" press Return when done "):
            script.stdin.write((person.answer(prompt) + "\n").encode())
            script.stdin.flush()
            pending = b""
    return script.wait(), transcript.decode("utf-8", "replace")


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    options = sys.argv[2:]
    ignoring = IGNORING[options[1]] if options[:1] == ["--ignore-volume-writes"] else None
    no_driver = options == ["--no-driver"]
    with tempfile.TemporaryDirectory(prefix="orvo-verify-sim.") as state_dir:
        env = dict(os.environ, ORVO_SIM_WORLD=os.path.join(state_dir, "world.json"), ORVO_SIM_MAC_STATE=state_dir,
                   PATH=os.pathsep.join([str(HERE / "sim-mac-commands"), bin_dir, os.environ.get("PATH", "")]))
        machine = Machine(bin_dir, env)
        machine.sim("reset")
        machine.play([{"action": "remove-meeting", "meetingId": "abc-defg-hij"}])
        accessibility = machine.world()["accessibility"]
        accessibility["trusted"] = False
        machine.sim("set", "accessibility", json.dumps(accessibility))
        machine.sim("set-device", VIRTUAL_MICROPHONE, "input",
                    json.dumps({"channels": [{"waveform": "constant", "value": 0}]}))
        if ignoring:
            machine.sim("add-fault", json.dumps({"object": machine.device(ignoring[0])["id"], "selector": "volm",
                                                 "scope": "outp", "operation": "write", "ignore": True}))
        if no_driver:
            for uid in (VIRTUAL_MICROPHONE, VIRTUAL_SPEAKER):
                machine.sim("unplug", uid)
        person = Person(machine, state_dir)
        status, transcript = run_script(person, env)

    failures = []
    if no_driver:
        if status != 2:
            failures.append("exit status %d, not 2" % status)
        if "The ORVO driver is not installed" not in transcript or "== 2." in transcript:
            failures.append("the script did not stop at step 1")
        if person.asked:
            failures.append("the person was asked: %r" % person.asked)
    else:
        # Each row is "STATE NAME", maybe followed by " (DETAIL)"; STATE is ok, FAIL or note.
        rows = transcript.split("\n== Results\n", 1)[-1].splitlines()
        if len(rows) != len(RESULTS):
            failures.append("the results table has %d rows, not %d" % (len(rows), len(RESULTS)))
        for row, (name, state) in zip(rows, RESULTS):
            if ignoring and name == ignoring[1]:
                state = "FAIL"
            if not (row == "%-4s  %s" % (state, name) or row.startswith("%-4s  %s (" % (state, name))):
                failures.append("expected %s %r, got %r" % (state, name, row))
        if status != (1 if ignoring else 0):
            failures.append("exit status %d" % status)
        if len(set(person.asked)) != 8:
            failures.append("the person was asked only: %r" % person.asked)
    if failures:
        print("\n".join("FAILED: " + f for f in failures))
        sys.exit(1)
    if no_driver:
        print("verify-mac.sh on the simulated machine without the driver: stopped at step 1 with exit 2")
    else:
        print("verify-mac.sh on the simulated machine: %d checks as expected%s" % (
            len(RESULTS), ", one FAIL" if ignoring else ""))


main()
