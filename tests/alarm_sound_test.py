"""heartmon's alarm sounds and beat tone, played through SDL's disk audio driver by sound_play,
checked against IEC 60601-1-8's table of pulse characteristics with NumPy: pulse count,
duration, spacing, rise time and burst interval from the envelope, fundamental and harmonics
from an FFT of each pulse.

    alarm_sound_test.py SOUND_PLAY SCRATCH_DIR
"""

import os
import subprocess
import sys

import numpy as np

RATE_HZ = 48000

# priority: (pulses in a burst, duration ms range, spacing ms range, burst interval s range)
TABLE = {
    "high": (10, (75, 200), (50, 125), (2.5, 15)),
    "medium": (3, (125, 250), (125, 250), (2.5, 30)),
    "low": ((1, 2), (125, 250), (125, 250), (15, 1e9)),
}
# Seconds of output to look at: two bursts.
LENGTH_S = {"high": 13, "medium": 17, "low": 41}


def play(sound_play, which, seconds, path):
    env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=path,
               SDL_DISKAUDIODELAY="0")
    subprocess.run([sound_play, which, str(seconds)], env=env, check=True, timeout=60)
    return np.fromfile(path, dtype="<i2").astype(np.float64) / 32768.0


def envelope(x):
    """Peak amplitude over 4 ms (longer than a period of any fundamental here)."""
    window = int(0.004 * RATE_HZ)
    padded = np.concatenate([np.zeros(window), np.abs(x), np.zeros(window)])
    strided = np.lib.stride_tricks.sliding_window_view(padded, 2 * window + 1)
    return strided.max(axis=1)[: len(x)]


def pulses(x):
    """(start, end) frames of each pulse, at half its amplitude."""
    env = envelope(x)
    above = env >= 0.5 * env.max()
    edges = np.flatnonzero(np.diff(above.astype(int)))
    starts = edges[::2] + 1
    ends = edges[1::2] + 1
    return list(zip(starts, ends)), env


def rise_ms(env, start):
    """10 % to 90 % of the pulse's top, from around its half-amplitude start."""
    lo = start - int(0.05 * RATE_HZ)
    part = env[max(lo, 0): start + int(0.05 * RATE_HZ)]
    top = env.max()
    t10 = np.argmax(part >= 0.1 * top)
    t90 = np.argmax(part >= 0.9 * top)
    return (t90 - t10) * 1000.0 / RATE_HZ


def harmonics(pulse):
    """The fundamental (Hz) and how many harmonics lie in 300-4000 Hz within 15 dB of it."""
    windowed = pulse * np.hanning(len(pulse))
    n = 1 << 16
    spectrum = np.abs(np.fft.rfft(windowed, n))
    freqs = np.fft.rfftfreq(n, 1.0 / RATE_HZ)
    band = (freqs >= 100) & (freqs <= 5000)
    fundamental = freqs[band][np.argmax(spectrum[band])]
    reference = spectrum[band].max()

    def level_at(f):
        near = np.abs(freqs - f) <= 10
        return spectrum[near].max()

    count = 0
    k = 2
    while k * fundamental <= 4000:
        if k * fundamental >= 300:
            db = 20 * np.log10(level_at(k * fundamental) / reference)
            if -15 <= db <= 15:
                count += 1
        k += 1
    return fundamental, count


def check(failures, condition, text):
    if not condition:
        failures.append(text)


def check_alarm(sound_play, scratch, which):
    failures = []
    x = play(sound_play, which, LENGTH_S[which], os.path.join(scratch, which + ".raw"))
    found, env = pulses(x)
    count, duration_range, spacing_range, interval_range = TABLE[which]
    # Bursts: pulses closer than 1.5 s belong together.
    bursts = [[found[0]]]
    for previous, pulse in zip(found, found[1:]):
        if (pulse[0] - previous[1]) / RATE_HZ > 1.5:
            bursts.append([])
        bursts[-1].append(pulse)
    first = bursts[0]
    counts = count if isinstance(count, tuple) else (count,)
    check(failures, len(first) in counts, f"{len(first)} pulses in a burst, not {count}")
    for start, end in first:
        duration_ms = (end - start) * 1000.0 / RATE_HZ
        check(failures, duration_range[0] <= duration_ms <= duration_range[1],
              f"pulse of {duration_ms:.1f} ms")
        rise = rise_ms(env, start)
        check(failures, 0.10 * duration_ms <= rise <= 0.20 * duration_ms,
              f"rise of {rise:.1f} ms for a pulse of {duration_ms:.1f} ms")
        fundamental, count_h = harmonics(x[start:end])
        check(failures, 150 <= fundamental <= 1000, f"fundamental {fundamental:.0f} Hz")
        check(failures, count_h >= 4, f"{count_h} harmonics within 15 dB in 300-4000 Hz")
    spacings = [(b[0] - a[1]) * 1000.0 / RATE_HZ for a, b in zip(first, first[1:])]
    if which == "high":
        durations = [(e - s) * 1000.0 / RATE_HZ for s, e in first]
        ts = spacings[0]
        td = durations[0]
        # xxx-xx: the gap after the third pulse is two spacings and a pulse; 0.35-1.3 s between
        # the halves.
        check(failures, abs(spacings[2] - (2 * ts + td)) <= 5, f"spacings {spacings}")
        check(failures, 350 <= spacings[4] <= 1300, f"halves {spacings[4]:.0f} ms apart")
        spacings = spacings[:2] + spacings[3:4] + spacings[5:7] + spacings[8:]
    for ts in spacings:
        check(failures, spacing_range[0] <= ts <= spacing_range[1], f"spacing {ts:.1f} ms")
    check(failures, len(bursts) >= 2, f"{len(bursts)} bursts in {LENGTH_S[which]} s")
    if len(bursts) >= 2:
        interval_s = (bursts[1][0][0] - first[0][0]) / RATE_HZ
        check(failures, interval_range[0] <= interval_s <= interval_range[1],
              f"bursts {interval_s:.2f} s apart")
    print(f"{which}: {len(first)} pulses, durations "
          f"{[round((e - s) * 1000.0 / RATE_HZ) for s, e in first]} ms, fundamental and "
          f"harmonics {harmonics(x[first[0][0]:first[0][1]])}")
    return [f"{which}: {f}" for f in failures]


def check_tone(sound_play, scratch):
    """A tone every second of output, each starting on a buffer's first frame."""
    failures = []
    x = play(sound_play, "tone", 4.2, os.path.join(scratch, "tone.raw"))
    onsets = np.flatnonzero((np.abs(x[1:]) > 0) & (x[:-1] == 0)) + 1
    # The first sample of each tone (the ramp starts from zero, so its second sample is the first
    # that is not zero).
    starts = [int(s) - 1 for s in onsets if s - 1 == 0 or not np.any(x[max(0, s - 2000): s - 1])]
    check(failures, len(starts) == 4, f"tones at {starts}")
    for s in starts:
        check(failures, s % 256 == 0, f"tone at frame {s}, inside a buffer")
    return [f"tone: {f}" for f in failures]


def main():
    sound_play, scratch = sys.argv[1], sys.argv[2]
    os.makedirs(scratch, exist_ok=True)
    failures = []
    for which in ("high", "medium", "low"):
        failures += check_alarm(sound_play, scratch, which)
    failures += check_tone(sound_play, scratch)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
