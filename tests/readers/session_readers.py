#!/usr/bin/python3
"""Reads what a heartmon session left with other programs' readers and prints what they found,
one fact a line ("name value..."), for the tests to compare:

  mne EDF SOURCE            MNE-Python's read_raw_edf
  biosig EDF SOURCE         BioSig's save2gdf (-JSON for the header and events, -CSV for samples)
  biosig-wfdb HEA RAW       BioSig's save2gdf on a raw recording's WFDB header
  log CSV BEATS             the CSV log with Python's csv module and pandas, its 12-interval
                            mean rate against numpy's from the reference beats (BEATS, sample
                            indices of the source)

SOURCE is the byte file the sensor sent: the recording's samples are compared with it."""
import csv
import datetime
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

RATE = 960


def compare_samples(physical, source_path, zero_level=127):
    """The samples as bytes (physical + the zero level) against the source: how many agree from
    the start."""
    source = np.fromfile(source_path, dtype=np.uint8).astype(np.int64)
    got = np.rint(np.asarray(physical, dtype=float)).astype(np.int64) + zero_level
    n = min(len(source), len(got))
    differ = np.nonzero(got[:n] != source[:n])[0]
    print("samples", len(got))
    print("equal_prefix", n if len(differ) == 0 else int(differ[0]))
    print("padding_is_zero_level", int(bool(np.all(got[n:] == 127))))


def print_annotations(pairs):
    for onset_s, text in pairs:
        print("annotation", int(round(onset_s * RATE)), text)


def mne_reader(edf, source):
    import mne
    raw = mne.io.read_raw_edf(edf, preload=True, verbose="error")
    print("rate", raw.info["sfreq"])
    print("start", raw.info["meas_date"].replace(tzinfo=None).isoformat(timespec="seconds"))
    print("channels", ",".join(raw.ch_names))
    # MNE reads the EDF+ prefiltering field ("HP:0.5Hz LP:15Hz") into the filter corners.
    print("highpass", f"{raw.info['highpass']:g}")
    print("lowpass", f"{raw.info['lowpass']:g}")
    compare_samples(raw.get_data()[0], source)
    print_annotations(zip(raw.annotations.onset, raw.annotations.description))


def save2gdf_json(path):
    out = subprocess.run(["save2gdf", "-JSON", path], capture_output=True, text=True, check=True)
    # The JSON object follows a line naming the file.
    return json.loads(out.stdout[out.stdout.index("{"):])


def save2gdf_samples(path):
    with tempfile.TemporaryDirectory() as scratch:
        target = os.path.join(scratch, "samples.csv")
        subprocess.run(["save2gdf", "-CSV", path, target], capture_output=True, check=True)
        return np.loadtxt(target, skiprows=1, ndmin=1)


def biosig_start(header):
    start = datetime.datetime.fromisoformat(header["StartOfRecording"])
    # BioSig keeps the time as a fraction of a day: round off what that adds.
    return (start + datetime.timedelta(milliseconds=500)).replace(microsecond=0)


def biosig_reader(edf, source):
    header = save2gdf_json(edf)
    print("type", header["TYPE"])
    print("rate", header["CHANNEL"][0]["Samplingrate"])
    print("start", biosig_start(header).isoformat())
    print("channels", header["CHANNEL"][0]["Label"])
    channel_filter = header["CHANNEL"][0].get("Filter", {})
    for corner in ("Highpass", "Lowpass"):
        value = channel_filter.get(corner)
        print(corner.lower(), "(none)" if value is None else f"{value:g}")
    print("transducer", header["CHANNEL"][0].get("Transducer", "(none)"))
    compare_samples(save2gdf_samples(edf), source)
    print_annotations((e["POS"], e.get("Description", "")) for e in header.get("EVENT", []))


def biosig_wfdb_reader(hea, raw):
    header = save2gdf_json(hea)
    print("type", header["TYPE"])
    print("rate", header["Samplingrate"])
    print("start", biosig_start(header).isoformat())
    print("number_of_samples", int(header["NumberOfSamples"]))
    # BioSig 2.5 applies a WFDB signal's gain but not its baseline: it reads format 80 as the
    # byte - 128, where the header's baseline of -1 makes it byte - 127.
    compare_samples(save2gdf_samples(hea), raw, zero_level=128)
    # The annotations beside it (NAME.atr): their sample and WFDB code as BioSig numbers it.
    for e in header.get("EVENT", []):
        typ = e.get("TYP", -1)
        print("annotation", int(round(e["POS"] * RATE)), int(typ, 0) if isinstance(typ, str) else typ)


def reference_mean_rates(beats):
    """60 s over the mean of the last (up to) 12 intervals at every beat after the first."""
    intervals = np.diff(beats)
    return {int(beats[j]): 60.0 * RATE / np.mean(intervals[max(0, j - 12):j])
            for j in range(1, len(beats))}


def log_reader(log, beats_path):
    import pandas
    with open(log, newline="") as f:
        rows = list(csv.reader(f))
    print("csv_rows", len(rows) - 1)
    print("csv_header", ",".join(rows[0]))
    print("csv_widths", ",".join(sorted({str(len(r)) for r in rows})))
    table = pandas.read_csv(log)
    print("pandas_rows", len(table))
    print("pandas_numeric", int(all(pandas.api.types.is_numeric_dtype(table[c]) for c in
                                   ("sample", "interval_ms", "rate_bpm", "mean_rate_bpm"))))
    times = pandas.to_datetime(table["time"])
    start = times.iloc[0] - pandas.to_timedelta(table["sample"].iloc[0] / RATE, unit="s")
    print("log_start", start.tz_localize(None).floor("s").isoformat())
    for kind, detail in zip(table["kind"], table["detail"].fillna("")):
        print("event", f"{kind} {detail}".strip())
    beats = table[table["kind"] == "BEAT"]
    print("beat_samples", " ".join(str(s) for s in beats["sample"]))
    reference = np.array([int(line.split()[0]) for line in open(beats_path)
                          if line.strip() and not line.startswith("#")])
    expected = reference_mean_rates(reference)
    differences = []
    for sample, mean in zip(beats["sample"], beats["mean_rate_bpm"]):
        nearest = int(reference[np.argmin(np.abs(reference - sample))])
        if nearest in expected and not np.isnan(mean):
            differences.append(abs(mean - expected[nearest]))
    print("mean_rate_compared", len(differences))
    print("mean_rate_max_difference", max(differences) if differences else -1)


def main():
    readers = {"mne": mne_reader, "biosig": biosig_reader, "biosig-wfdb": biosig_wfdb_reader,
               "log": log_reader}
    readers[sys.argv[1]](*sys.argv[2:])


if __name__ == "__main__":
    main()
