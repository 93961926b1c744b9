#!/usr/bin/python3
"""bench/compare_recording.py must fail on what it is there to find: a byte lost, a byte twice,
a beat missing or extra; and pass a recording that holds everything, a switch away and a
silence in the timeline included. Each case is a small raw session written here."""
import os
import random
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                      "compare_recording.py")
RATE = 960
BEAT_EVERY = 800


def sensor_bytes(count):
    """127 and noise between beats, as the simulator sends (the comparison places stretches of
    bytes by their noise); each QRS up to 220, then down to 40."""
    noise = random.Random(16)
    out = bytearray(127 + noise.randint(-2, 2) for _ in range(count))
    for start in range(300, count - 40, BEAT_EVERY):
        out[start:start + 12] = bytes([150, 180, 205, 220, 210, 170, 120, 80, 40, 60, 100, 127])
    return bytes(out)


def beat_samples(received):
    return [i for i in range(1, len(received)) if received[i] >= 199 > received[i - 1]]


def log_text(rows, end):
    lines = ["time,sample,kind,detail,interval_ms,rate_bpm,mean_rate_bpm"]
    for sample, kind, *detail in sorted(rows + [(end, "SUMMARY")]):
        lines.append(f"2026-12-30T12:00:00.000+00:00,{sample},{kind},{''.join(detail)},,,")
    return "\n".join(lines) + "\n"


def run(folder, sent, received, rows, end, away=""):
    paths = {name: os.path.join(folder, name) for name in ("sent", "raw", "log", "away")}
    open(paths["sent"], "wb").write(sent)
    open(paths["raw"], "wb").write(received)
    open(paths["log"], "w").write(log_text(rows, end))
    open(paths["away"], "w").write(away)
    result = subprocess.run([sys.executable, SCRIPT, "raw", paths["raw"], paths["log"],
                             paths["sent"], paths["away"]], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def cases():
    sent = sensor_bytes(20 * RATE)
    got = sent[100:]  # heartmon listened from byte 100 on
    beats = [(s, "BEAT") for s in beat_samples(got)]
    yield "everything", 0, sent, got, beats, len(got), ""
    yield "a byte lost", 1, sent, got[:5000] + got[5001:], beats, len(got) - 1, ""
    yield "bytes twice", 1, sent, got[:5000] + got[4990:], beats, len(got) + 10, ""
    yield "a beat missing", 1, sent, got, beats[:3] + beats[4:], len(got), ""
    yield "a beat extra", 1, sent, got, sorted(beats + [(6000, "BEAT")]), len(got), ""
    # heartmon logs a beat at its R peak, a few samples after the first byte >= 199: matched
    # within 150 ms, as the field scores a detector.
    yield "beats at their R peaks", 0, sent, got, [(b + 20, k) for b, k in beats], len(got), ""
    yield "beats 200 ms late", 1, sent, got, [(b + 192, k) for b, k in beats], len(got), ""
    # While the detector learns (the log says so) it gives no beats, and none is missed.
    learning = [(0, "SIGNAL", "LEARNING"), (4 * RATE, "SIGNAL", "GOOD")]
    yield "no beats while learning", 0, sent, got, \
        sorted(learning + [b for b in beats if b[0] > 4 * RATE]), len(got), ""
    yield "a beat missing after learning", 1, sent, got, \
        sorted(learning + [b for b in beats if b[0] > 6 * RATE]), len(got), ""
    # Two seconds away on the other port: the bytes sent then are left out, the timeline has
    # the silence, and the beats after it are where the bytes say.
    cut_from, cut_to = 8 * RATE, 10 * RATE
    away_got = got[:cut_from - 100] + got[cut_to - 100:]
    shift = cut_to - cut_from
    silent_at = cut_from - 100
    back_at = silent_at + shift + 7  # the silence lasts a little longer than the bytes missed
    away_beats = [(s if s < silent_at else s + (back_at - silent_at), "BEAT")
                  for s in beat_samples(away_got)]
    rows = away_beats + [(silent_at, "SENSOR SILENT"), (back_at, "SENSOR BACK")]
    end = len(away_got) + (back_at - silent_at)
    away = f"{(cut_from - 200) / RATE} {(cut_to + 200) / RATE}\n"
    yield "a switch away", 0, sent, away_got, rows, end, away
    # A beat lost after the switch back, well before the end (a beat still undecided in the
    # last second of a session is lost with it, and not counted).
    lost = away_beats[:-5] + away_beats[-4:] + rows[-2:]
    yield "a switch away, then a beat lost", 1, sent, away_got, lost, end, away
    yield "the last beat undecided at the end", 0, sent, away_got, rows[:-3] + rows[-2:], end, away


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        for name, expected, sent, got, rows, end, away in cases():
            status, output = run(folder, sent, got, rows, end, away)
            if status != expected:
                failures += 1
                print(f"case '{name}': status {status}, expected {expected}\n{output}")
    print(f"{failures} of the cases failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
