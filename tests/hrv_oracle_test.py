#!/usr/bin/python3
"""The heart-rate-variability figures of tests/hrv_report (the C++ report) held against the
same figures worked out here from the same beats with Debian's SciPy and NumPy, from the method
as docs/hrv.md states it: scipy.interpolate.CubicSpline (natural), scipy.signal.welch (Hann,
512 samples, 256 overlap, each segment's mean removed), NumPy for the rest. Time-domain figures
must agree within 0.1 %, spectral ones within 1 %; a series with a known LF and HF sine must
give those powers within 2 % of their analytic values in both; the CSV form, read with Python's
csv module, must hold the same figures.

usage: hrv_oracle_test.py HRV_REPORT_PROGRAM DATA_DIR"""
import csv
import io
import json
import math
import os
import random
import subprocess
import sys
import tempfile

import numpy as np
from scipy.interpolate import CubicSpline
from scipy.signal import welch

FS_GRID = 4.0
SEGMENT = 512
OVERLAP = 256
BANDS = {"vlf": (0.0, 0.04), "lf": (0.04, 0.15), "hf": (0.15, 0.4), "total": (0.0, 0.4)}
# What the report requires before it gives a figure (docs/hrv.md).
MIN_INTERVALS, MIN_PAIRS, MIN_SEGMENTS, MIN_VLF_SEGMENTS = 60, 60, 2, 4
LONGEST_INTERVAL_S, LONGEST_BRIDGE_S, STRETCH_S = 3.0, 5.0, 300

TIME_FIGURES = ["mean_nn_ms", "sdnn_ms", "rmssd_ms", "pnn50_percent", "sd1_ms", "sd2_ms",
                "sd1_sd2"]
SPECTRAL_FIGURES = ["vlf_ms2", "lf_ms2", "hf_ms2", "total_ms2", "lf_hf", "lf_nu", "hf_nu"]
COUNTS = ["intervals", "left_out", "pairs", "nn50", "segments"]

# MIT annotation codes of beats (ANSI/AAMI EC57): N L R B A a J S V r F e j n E / f Q ?
BEAT_CODES = {1, 2, 3, 25, 8, 4, 7, 9, 5, 41, 6, 34, 11, 35, 10, 12, 38, 13, 30}
NORMAL, NOISE = 1, 14


def mit_annotations(path):
    """(sample, code) of each annotation in an MIT-format annotation file."""
    data = open(path, "rb").read()
    out, time, i = [], 0, 0
    while i + 1 < len(data):
        word = data[i] | data[i + 1] << 8
        i += 2
        code, value = word >> 10, word & 0x3FF
        if code == 0 and value == 0:
            break
        if code == 59:  # SKIP: a 32-bit interval follows, high half first
            high = data[i] | data[i + 1] << 8
            low = data[i + 2] | data[i + 3] << 8
            skip = high << 16 | low
            time += skip - (1 << 32) if skip >= 1 << 31 else skip
            i += 4
        elif code == 63:  # AUX: value bytes of text, padded to an even count
            i += value + (value & 1)
        elif code in (60, 61, 62):  # NUM, SUB, CHN
            pass
        else:
            time += value
            out.append((time, code))
    return out


class Session:
    def __init__(self, rate, samples):
        self.rate, self.samples = rate, samples
        self.beats, self.breaks = [], []  # (sample, doubtful), sample

    def text(self):
        lines = [f"rate {self.rate}", f"samples {self.samples}"]
        lines += [f"beat {s}{' doubtful' if d else ''}" for s, d in self.beats]
        lines += [f"break {s}" for s in self.breaks]
        return "\n".join(lines) + "\n"


# --- the oracle ---------------------------------------------------------------------------

def oracle_nn(session):
    """The kept intervals (start, end) and the left-out ones, from the rules in docs/hrv.md."""
    beats = sorted(session.beats, key=lambda b: b[0])
    breaks = np.array(sorted(session.breaks), dtype=np.int64)
    longest = math.floor(LONGEST_INTERVAL_S * session.rate)
    kept, out = [], []
    for (a, da), (b, db) in zip(beats, beats[1:]):
        spans = np.any((breaks > a) & (breaks <= b))
        good = not da and not db and 0 < b - a <= longest and not spans
        (kept if good else out).append((a, b))
    return kept, out


def oracle_figures(intervals, breaks, rate):
    f = {"intervals": len(intervals)}
    nn = np.array([(b - a) * 1000.0 / rate for a, b in intervals])
    if len(nn) >= MIN_INTERVALS:
        f["mean_nn_ms"] = float(np.mean(nn))
        f["sdnn_ms"] = float(np.std(nn, ddof=1))
    pair_index = [i for i in range(1, len(intervals)) if intervals[i][0] == intervals[i - 1][1]]
    f["pairs"] = len(pair_index)
    if len(pair_index) >= MIN_PAIRS:
        x, y = nn[[i - 1 for i in pair_index]], nn[pair_index]
        d = y - x
        whole = np.array([(intervals[i][1] - intervals[i][0]) - (intervals[i - 1][1] -
                          intervals[i - 1][0]) for i in pair_index])
        f["rmssd_ms"] = float(np.sqrt(np.mean(d ** 2)))
        f["nn50"] = int(np.sum(np.abs(whole) * 1000 > 50 * rate))
        f["pnn50_percent"] = 100.0 * f["nn50"] / len(pair_index)
        f["sd1_ms"] = float(np.std(d / np.sqrt(2), ddof=1))
        f["sd2_ms"] = float(np.std((x + y) / np.sqrt(2), ddof=1))
        f["sd1_sd2"] = f["sd1_ms"] / f["sd2_ms"]

    # Runs, each spline-resampled at 4 Hz, Welch per run, pooled by segment count.
    breaks = np.array(sorted(breaks), dtype=np.int64)
    bridge = math.floor(LONGEST_BRIDGE_S * rate)
    runs, current = [], []
    for iv in intervals:
        if current:
            prev_end, start = current[-1][1], iv[0]
            if start - prev_end > bridge or np.any((breaks > prev_end) & (breaks <= start)):
                runs.append(current)
                current = []
        current.append(iv)
    if current:
        runs.append(current)
    total, segments = None, 0
    for run in runs:
        ends = np.array([b for _, b in run], dtype=np.int64)
        values = np.array([(b - a) * 1000.0 / rate for a, b in run])
        count = (int(ends[-1] - ends[0]) * 4) // rate + 1
        if count < SEGMENT:
            continue
        t = (ends - ends[0]) / rate
        grid = np.arange(count) / FS_GRID
        series = CubicSpline(t, values, bc_type="natural")(grid)
        freqs, psd = welch(series, fs=FS_GRID, window="hann", nperseg=SEGMENT,
                           noverlap=OVERLAP, detrend="constant", scaling="density")
        n = (count - SEGMENT) // (SEGMENT - OVERLAP) + 1
        total = psd * n if total is None else total + psd * n
        segments += n
    f["segments"] = segments
    if segments:
        psd = total / segments
        f["psd"] = psd
        df = freqs[1] - freqs[0]
        power = {}
        for name, (lo, hi) in BANDS.items():
            mask = (freqs >= lo) & (freqs < hi) & (freqs > 0)
            power[name] = float(np.sum(psd[mask]) * df)
        if segments >= MIN_SEGMENTS:
            f["lf_ms2"], f["hf_ms2"], f["total_ms2"] = power["lf"], power["hf"], power["total"]
            f["lf_hf"] = power["lf"] / power["hf"]
            f["lf_nu"] = 100 * power["lf"] / (power["total"] - power["vlf"])
            f["hf_nu"] = 100 * power["hf"] / (power["total"] - power["vlf"])
            if segments >= MIN_VLF_SEGMENTS:
                f["vlf_ms2"] = power["vlf"]
    return f


def oracle_report(session):
    kept, out = oracle_nn(session)
    stretch = STRETCH_S * session.rate
    end = max([session.samples] + [s + 1 for s, _ in session.beats])
    whole = oracle_figures(kept, session.breaks, session.rate)
    whole["left_out"] = len(out)
    stretches = []
    for k in range((end + stretch - 1) // stretch):
        lo, hi = k * stretch, min((k + 1) * stretch, end)
        mine = [iv for iv in kept if (k == 0 or iv[1] >= lo) and iv[1] < hi]
        f = oracle_figures(mine, session.breaks, session.rate)
        f["left_out"] = sum(1 for iv in out if (k == 0 or iv[1] >= lo) and iv[1] < hi)
        stretches.append(f)
    return whole, stretches


# --- the sessions -------------------------------------------------------------------------

def beats_from_rr(rr_ms, rate, start=0.5, doubtful=()):
    """Beats at the cumulative sums of these intervals (ms), rounded to samples."""
    t = start + np.concatenate([[0.0], np.cumsum(rr_ms) / 1000.0])
    return [(int(np.rint(x * rate)), i in doubtful) for i, x in enumerate(t)]


def modulated_rr(duration_s, mean_ms, components, rng=None, noise_ms=0.0):
    """Intervals whose value is a sum of sines of the time of their ending beat (found by a
    few steps of fixed-point iteration), plus noise."""
    rr, t = [], 0.0
    while t < duration_s:
        value = mean_ms
        for _ in range(8):
            value = mean_ms + sum(a * math.sin(2 * math.pi * f * (t + value / 1000.0) + p)
                                  for f, a, p in components)
        if rng is not None:
            value += rng.gauss(0.0, noise_ms)
        t += value / 1000.0
        rr.append(value)
    return np.array(rr)


def mitdb_session(data_dir):
    atr = os.path.join(data_dir, "mitdb100_0000_0500", "mitdb100_0000_0500.atr")
    s = Session(360, 108000)
    for sample, code in mit_annotations(atr):
        if code in BEAT_CODES:
            s.beats.append((sample, code != NORMAL))
        elif code == NOISE:
            s.breaks.append(sample)
    return s


def mitdb_960_session(data_dir):
    s = Session(960, 288000)
    for line in open(os.path.join(data_dir, "ecg-mitbih100-0000-0500.beats.txt")):
        if line.strip() and not line.startswith("#"):
            index, symbol, _ = line.split()
            s.beats.append((int(index), symbol != "N"))
    return s


def long_session():
    """25 minutes: VLF, LF and HF rhythms with noise, ectopic beats, a pause, a silence and a
    port change; at 960 samples a second."""
    rng = random.Random(26)
    rr = modulated_rr(1500, 850, [(0.02, 25, 0.3), (0.09, 30, 1.0), (0.27, 22, 2.0)], rng, 8)
    rr = list(rr)
    for i in range(40, len(rr) - 2, 97):  # a premature beat and its compensatory pause
        rr[i], rr[i + 1] = rr[i] * 0.6, rr[i + 1] * 1.4
    rr[700] = 3500  # a pause longer than 3 s
    doubtful = set(range(41, len(rr), 97))
    s = Session(960, 0)
    s.beats = beats_from_rr(rr, 960, doubtful=doubtful)
    silence = (s.beats[500][0] + 100, s.beats[520][0] - 100)
    s.beats = [b for b in s.beats if not silence[0] <= b[0] <= silence[1]]
    s.breaks = [silence[0], silence[1], s.beats[1200][0] - 50]
    s.samples = s.beats[-1][0] + 2000
    return s


def sine_session():
    """Ten minutes at 75 a minute with a 0.1 Hz sine of 30 ms and a 0.25 Hz sine of 20 ms."""
    rr = modulated_rr(600, 800, [(0.1, 30.0, 0.0), (0.25, 20.0, 0.0)])
    s = Session(960, 0)
    s.beats = beats_from_rr(rr, 960)
    s.samples = s.beats[-1][0] + 1
    return s


def short_session():
    """Forty beats and a break: too few for any figure."""
    s = Session(960, 0)
    s.beats = beats_from_rr(np.full(40, 900.0), 960)
    s.breaks = [s.beats[20][0]]
    s.samples = s.beats[-1][0] + 1
    return s


# --- the comparison -----------------------------------------------------------------------

def run_report(program, session, folder, form="--json"):
    path = os.path.join(folder, "beats.txt")
    open(path, "w").write(session.text())
    result = subprocess.run([program, form, path], capture_output=True, text=True, check=True)
    return result.stdout


def relative(a, b):
    return abs(a - b) / max(abs(b), 1e-12)


def compare(name, ours, theirs, worst):
    failures = []
    for key in COUNTS:
        if ours.get(key) != theirs.get(key):
            failures.append(f"{name} {key}: report {ours.get(key)} oracle {theirs.get(key)}")
    for key, limit in [(k, 0.001) for k in TIME_FIGURES] + [(k, 0.01) for k in SPECTRAL_FIGURES]:
        a, b = ours.get(key), theirs.get(key)
        if (a is None) != (b is None):
            failures.append(f"{name} {key}: report {a} oracle {b}")
        elif a is not None:
            r = relative(a, b)
            worst[key] = max(worst.get(key, 0.0), r)
            if r > limit:
                failures.append(f"{name} {key}: report {a} oracle {b} ({100 * r:.4f} %)")
    if "psd" in theirs:
        psd = np.array(ours["psd_ms2_per_hz"])
        worst["psd (largest bin error over the peak)"] = max(
            worst.get("psd (largest bin error over the peak)", 0.0),
            float(np.max(np.abs(psd - theirs["psd"])) / np.max(theirs["psd"])))
    return failures


def check_csv(name, text, report):
    failures = []
    rows = list(csv.DictReader(io.StringIO(text)))
    expected = report["stretches"] + [report["whole"]]
    if len(rows) != len(expected) or rows[-1]["stretch"] != "whole":
        return [f"{name} csv: {len(rows)} rows for {len(expected)} stretches and the whole"]
    for row, figures in zip(rows, expected):
        for key in ["mean_nn_ms", "sdnn_ms", "rmssd_ms", "lf_ms2", "hf_ms2", "sd1_ms", "nn50"]:
            value = figures[key]
            if (row[key] == "") != (value is None):
                failures.append(f"{name} csv {key}: {row[key]!r} for {value}")
            elif value is not None and abs(float(row[key]) - value) > 0.0005 + 1e-9 * abs(value):
                failures.append(f"{name} csv {key}: {row[key]} for {value}")
    return failures


def main():
    program, data_dir = sys.argv[1], sys.argv[2]
    sessions = [("mitdb 100 at 360/s", mitdb_session(data_dir)),
                ("mitdb 100 at 960/s", mitdb_960_session(data_dir)),
                ("25 minutes with breaks", long_session()),
                ("sines at 0.1 and 0.25 Hz", sine_session()),
                ("too short", short_session())]
    failures, worst = [], {}
    with tempfile.TemporaryDirectory() as folder:
        for name, session in sessions:
            report = json.loads(run_report(program, session, folder))
            whole, stretches = oracle_report(session)
            failures += compare(f"{name} whole", report["whole"], whole, worst)
            if len(report["stretches"]) != len(stretches):
                failures.append(f"{name}: {len(report['stretches'])} stretches, "
                                f"oracle {len(stretches)}")
            for k, (ours, theirs) in enumerate(zip(report["stretches"], stretches)):
                failures += compare(f"{name} stretch {k + 1}", ours, theirs, worst)
            failures += check_csv(name, run_report(program, session, folder, "--csv"), report)
            w = report["whole"]
            print(f"{name}: {w['intervals']} NN, {w['left_out']} left out, "
                  f"{len(report['stretches'])} stretches, {w['segments']} segments; "
                  f"SDNN {w['sdnn_ms']} RMSSD {w['rmssd_ms']} LF {w['lf_ms2']} HF {w['hf_ms2']} "
                  f"VLF {w['vlf_ms2']}")
            if name.startswith("sines"):
                for label, figures in [("report", w), ("oracle", whole)]:
                    for key, analytic in [("lf_ms2", 30.0 ** 2 / 2), ("hf_ms2", 20.0 ** 2 / 2)]:
                        r = relative(figures[key], analytic)
                        print(f"  {label} {key} {figures[key]:.3f} against {analytic} "
                              f"({100 * r:.3f} %)")
                        if r > 0.02:
                            failures.append(f"{name} {label} {key}: {figures[key]} against "
                                            f"the analytic {analytic}")
            if name == "too short":
                if any(w[k] is not None for k in TIME_FIGURES + SPECTRAL_FIGURES):
                    failures.append(f"{name}: figures from too few intervals")
    print("largest relative difference, report against oracle:")
    for key, value in sorted(worst.items()):
        print(f"  {key}: {100 * value:.2e} %")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
