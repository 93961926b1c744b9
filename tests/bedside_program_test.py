"""heartmon's bedside as a user meets it: the whole program on a scripted simulator, its sound
through SDL's disk audio driver. A rate step beyond the limit and leads off come out as alarm
lines on standard error and as events in the log, in order; with no audio device the program
says so once and goes on monitoring.

    bedside_program_test.py HEARTMON HEARTMON_SIM SCRATCH_DIR
"""

import os
import signal
import subprocess
import sys
import time


def run(heartmon, sim, scratch, name, script, seconds, args, audio_env):
    os.makedirs(scratch, exist_ok=True)
    script_path = os.path.join(scratch, name + ".script")
    with open(script_path, "w") as f:
        f.write(script)
    simulator = subprocess.Popen([sim, "--script", script_path], stdout=subprocess.PIPE,
                                 text=True)
    pty = simulator.stdout.readline().strip()
    log = os.path.join(scratch, name + ".csv")
    # heartmon never writes over a log (it takes the next free name): a run before must not
    # leave its log to be read as this one's.
    if os.path.exists(log):
        os.remove(log)
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(scratch, "no-settings"), **audio_env)
    env.setdefault("SDL_VIDEODRIVER", "dummy")
    program = subprocess.Popen([heartmon, "--com2", pty, "--log", log] + args, env=env,
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    time.sleep(seconds)
    still_running = program.poll() is None
    program.send_signal(signal.SIGTERM)
    _, err = program.communicate(timeout=30)
    simulator.send_signal(signal.SIGTERM)
    simulator.wait(timeout=10)
    with open(log) as f:
        events = [line for line in f if ",ALARM" in line]
    return still_running, program.returncode, err, events


def lines_with(err, text):
    return [line for line in err.splitlines() if text in line]


def main():
    heartmon, sim, scratch = sys.argv[1:4]
    failures = []
    raw = os.path.join(scratch, "alarms.raw")
    # 130 a minute from 2 s: alarmed about 6.5 s later; leads off from 12 s: alarmed 2 s (the
    # sensor's no-signal level) and 5 s (the technical alarm's hold) later.
    running, status, err, events = run(
        heartmon, sim, scratch, "alarms", "0 rate 80\n2 rate 130\n12 leads-off 20\n", 20.5,
        ["--alarm-high", "125"],
        {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": raw})
    alarms = [line for line in err.splitlines() if "ALARM" in line]
    expected = ["heartmon: ALARM RATE HIGH", "heartmon: ALARM END RATE HIGH",
                "heartmon: ALARM LEADS OFF"]
    if not running or status != 0:
        failures.append(f"the program stopped ({status}): {err}")
    # The rate that starts it is 130 give or take the simulator's 2 % variation.
    if len(alarms) != 3 or not all(a.startswith(e) for a, e in zip(alarms, expected)):
        failures.append(f"standard error's alarms: {alarms}\n{err}")
    if (len(events) != 3 or ",ALARM,RATE HIGH 1" not in events[0]
            or ",ALARM END,RATE HIGH" not in events[1] or ",ALARM,LEADS OFF" not in events[2]):
        failures.append(f"the log's alarm events: {events}")
    if not os.path.exists(raw) or os.path.getsize(raw) == 0:
        failures.append("nothing was played")

    # No device: said once, and the tone's absence changes nothing else.
    running, status, err, _ = run(heartmon, sim, scratch, "nodevice", "0 rate 75\n", 4,
                                  ["--beep"], {"SDL_AUDIODRIVER": "no-such-driver"})
    said = lines_with(err, "no audio device")
    if not running or status != 0:
        failures.append(f"without a device the program stopped ({status}): {err}")
    if len(said) != 1:
        failures.append(f"'no audio device' said {len(said)} times: {err}")
    if "session" not in err:
        failures.append(f"no summary at the end: {err}")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
