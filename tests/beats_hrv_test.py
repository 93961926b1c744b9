#!/usr/bin/python3
"""heartmon-beats --hrv on a training record, its CSV read with Python's csv module: the
detector's rows hold the figures that tests/hrv_oracle_test.py's SciPy oracle works out from the
beats and quality changes of heartmon-beats' own log, the reference's rows those it works out
from the .atr (N beats as NN, the ~ annotations as breaks; and every beat as normal); the text table's whole row holds the
CSV's figures rounded; several recordings make one CSV with one header.

usage: beats_hrv_test.py HEARTMON_BEATS DATA_DIR"""
import csv
import io
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hrv_oracle_test as oracle  # noqa: E402

FIGURES = oracle.TIME_FIGURES + oracle.SPECTRAL_FIGURES
COUNTS = {"nn_intervals": "intervals", "left_out": "left_out", "pairs": "pairs",
          "nn50": "nn50", "segments": "segments"}


def run(args):
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


def logged_session(beats, record, samples):
    """The detector's beats (doubtful ones marked ?) and its quality changes, from the log."""
    s = oracle.Session(960, samples)
    for row in csv.DictReader(io.StringIO(run([beats, record]))):
        if row["kind"] == "BEAT":
            s.beats.append((int(row["sample"]), row["detail"] == "?"))
        elif row["kind"] == "SIGNAL":
            s.breaks.append(int(row["sample"]))
    return s


def annotated_session(atr, samples, every_beat_normal=False):
    s = oracle.Session(360, samples)
    for sample, code in oracle.mit_annotations(atr):
        if code in oracle.BEAT_CODES:
            s.beats.append((sample, not every_beat_normal and code != oracle.NORMAL))
        elif code == oracle.NOISE:
            s.breaks.append(sample)
    return s


def compare(name, rows, session):
    whole, stretches = oracle.oracle_report(session)
    expected = stretches + [whole]
    if [r["stretch"] for r in rows] != [str(k + 1) for k in range(len(stretches))] + ["whole"]:
        return [f"{name}: stretches {[r['stretch'] for r in rows]}, oracle {len(stretches)}"]
    failures = []
    for row, theirs in zip(rows, expected):
        where = f"{name} stretch {row['stretch']}"
        for column, key in COUNTS.items():
            if (row[column] or None) != (None if theirs.get(key) is None else str(theirs[key])):
                failures.append(f"{where} {column}: {row[column]!r}, oracle {theirs.get(key)}")
        for key in FIGURES:
            value = theirs.get(key)
            if (row[key] == "") != (value is None):
                failures.append(f"{where} {key}: {row[key]!r}, oracle {value}")
            elif value is not None and abs(float(row[key]) - value) > 0.0006 + 1e-6 * abs(value):
                failures.append(f"{where} {key}: {row[key]}, oracle {value}")
    return failures


def main():
    beats, data = sys.argv[1], sys.argv[2]
    record, atr = os.path.join(data, "101.hea"), os.path.join(data, "101.atr")
    text = run([beats, "--hrv", "--csv", record, "-r", atr])
    rows = list(csv.DictReader(io.StringIO(text)))
    failures = []
    if not rows or list(rows[0])[:4] != ["record", "beats", "stretch", "start_s"]:
        failures.append(f"header: {text.splitlines()[:1]}")
    detector = [r for r in rows if r["beats"] == "detector"]
    reference = [r for r in rows if r["beats"] == "reference"]
    every_beat = [r for r in rows if r["beats"] == "reference-all"]
    if (len(detector) + len(reference) + len(every_beat) != len(rows) or not detector or
            not reference or not every_beat):
        failures.append(f"rows: {len(detector)} detector, {len(reference)} reference, "
                        f"{len(every_beat)} reference-all of {len(rows)}")
    else:
        # The session's samples from the whole row's length: 1805.555 s is 1733333 bytes.
        samples = round(float(detector[-1]["length_s"]) * 960)
        failures += compare("detector", detector, logged_session(beats, record, samples))
        failures += compare("reference", reference, annotated_session(atr, 650000))
        failures += compare("reference-all", every_beat, annotated_session(atr, 650000, True))

        # The text table's whole row: the same figures, rounded as its columns round them.
        table = run([beats, "--hrv", record])
        whole_line = [line.split() for line in table.splitlines() if line.split()[:1] == ["whole"]]
        want = [f"{float(detector[-1][k]):.1f}" for k in ("mean_nn_ms", "sdnn_ms", "rmssd_ms")]
        if len(whole_line) != 1 or whole_line[0][6:9] != want:
            failures.append(f"text whole row {whole_line}: want mean NN, SDNN, RMSSD {want}")

    # Two recordings, one CSV: one header, each record's rows under its own name.
    both = list(csv.reader(io.StringIO(run([beats, "--hrv", "--csv", record,
                                            os.path.join(data, "119.hea")]))))
    headers = [r for r in both if r[0] == "record"]
    names = sorted({r[0] for r in both[1:]})
    if len(headers) != 1 or names != [record, os.path.join(data, "119.hea")]:
        failures.append(f"two recordings: {len(headers)} headers, records {names}")

    for f in failures:
        print("FAIL:", f)
    print(f"heartmon-beats --hrv: {len(rows)} rows checked against the oracle, "
          f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
