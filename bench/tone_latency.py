"""The beat tone's latency in the whole program: heartmon with --beep on a simulated sensor,
its sound through SDL's disk audio driver, for SECONDS. Each tone's start is logged by the
program (HEARTMON_TONE_LOG: the steady time of the byte that told the detector's early beat, of
the output of the tone's first sample, and that sample's frame); the disk driver's file is
checked to hold a tone starting at every logged frame and nowhere else. Prints median, p99 and SD of the latency
in ms; with --check, exits 1 unless p99 <= 30 ms and SD <= 5 ms.

    tone_latency.py HEARTMON HEARTMON_SIM SECONDS SCRATCH_DIR [--check] [sim options...]
"""

import os
import signal
import subprocess
import sys
import time

import numpy as np


def main():
    heartmon, sim, seconds, scratch = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
    rest = sys.argv[5:]
    check = "--check" in rest
    sim_args = [a for a in rest if a != "--check"] or ["--bpm", "75"]
    os.makedirs(scratch, exist_ok=True)
    raw = os.path.join(scratch, "tone.raw")
    log = os.path.join(scratch, "tones.txt")
    for path in (raw, log):
        if os.path.exists(path):
            os.remove(path)
    simulator = subprocess.Popen([sim] + sim_args, stdout=subprocess.PIPE, text=True)
    pty = simulator.stdout.readline().strip()
    env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=raw,
               HEARTMON_TONE_LOG=log, XDG_CONFIG_HOME=os.path.join(scratch, "no-settings"))
    env.setdefault("SDL_VIDEODRIVER", "dummy")
    program = subprocess.Popen([heartmon, "--com2", pty, "--beep", "--beep-volume", "100"],
                               env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    time.sleep(seconds)
    program.send_signal(signal.SIGTERM)
    _, err = program.communicate(timeout=30)
    simulator.send_signal(signal.SIGTERM)
    simulator.wait(timeout=10)

    tones = np.loadtxt(log, dtype=np.int64, ndmin=2)
    latency_ms = (tones[:, 1] - tones[:, 0]) / 1000.0
    sound = np.fromfile(raw, dtype="<i2")
    # A tone's first sample is zero (its ramp starts there); the next is not, after silence.
    nonzero = np.flatnonzero(sound != 0)
    starts = [int(i) - 1 for k, i in enumerate(nonzero) if k == 0 or i - nonzero[k - 1] > 1000]
    logged = [int(f) for f in tones[:, 2]]
    missing = sorted(set(logged) - set(starts))
    extra = sorted(set(starts) - set(logged))
    print(f"{len(latency_ms)} tones in {seconds:g} s; tone latency after the decision: median "
          f"{np.median(latency_ms):.2f} ms, p99 {np.percentile(latency_ms, 99):.2f} ms, SD "
          f"{np.std(latency_ms, ddof=1):.2f} ms, max {latency_ms.max():.2f} ms")
    print(f"output file: {len(starts)} tone starts found, {len(missing)} logged but not found, "
          f"{len(extra)} found but not logged")
    failures = []
    if missing or extra:
        failures.append(f"tone starts in the file and the log differ: {missing[:5]} {extra[:5]}")
    # No tone before the detector has learnt the signal (at least 4 s after the first byte,
    # later for a slow start): the beats after that must each have had their tone.
    bpm = float(sim_args[sim_args.index("--bpm") + 1]) if "--bpm" in sim_args else 75
    if len(latency_ms) < max(seconds - 6, 0) * bpm / 60 * 0.8:
        failures.append(f"only {len(latency_ms)} tones")
    if np.percentile(latency_ms, 99) > 30 or np.std(latency_ms, ddof=1) > 5:
        failures.append("latency beyond p99 30 ms or SD 5 ms")
    if "no audio device" in err:
        failures.append("no audio device: " + err)
    for failure in failures:
        print("FAIL", failure)
    return 1 if check and failures else 0


if __name__ == "__main__":
    sys.exit(main())
