#!/usr/bin/python3
"""What a heartmon session recorded and logged against what heartmon-sim sent (its --tee file).

  compare_recording.py raw|edf RECORDING LOG SENT AWAY [--edf-dump PROGRAM] [--allow-loss]

RECORDING is the raw recording, or the EDF+ recording read with EDFlib (PROGRAM, edf_dump);
LOG the session's --log; AWAY the times (seconds of the simulator's stream, a line "from to" a
switch) the monitor spent on its other, silent port. Prints what it found and exits 1 when a
byte sent while heartmon listened is not in the recording, a byte is there twice or out of
order, the EDF+ file does not hold what the log says, or a beat is missing or extra.

The recording's samples are the session's timeline: 960 a second from the first byte, a
silence (between "SENSOR SILENT" and "SENSOR BACK" in the log) lasting as long as it lasted.
A raw recording leaves silences out; the EDF+ one fills them with the zero level 127, and its
last second after the end too.

The beats the simulator made are read from what it sent: its QRS is the only part of its
signal that reaches 199, so a beat is the first byte >= 199 after at least 0.2 s without one.
heartmon logs a beat at its R peak, a few samples on, so the two are matched within 150 ms."""
import csv
import subprocess
import sys
import tempfile

RATE = 960
PEAK = 199
REFRACTORY = RATE // 5
ZERO_LEVEL = 127


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    return 1


def read_log(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    for row in rows:
        row["sample"] = int(row["sample"])
    return rows


def silences(rows):
    """The timeline's silences, [from, to) in samples; one still open ends at the summary."""
    end = next((r["sample"] for r in rows if r["kind"] == "SUMMARY"), None)
    spans, start = [], None
    for r in rows:
        if r["kind"] == "SENSOR SILENT" and start is None:
            start = r["sample"]
        elif r["kind"] == "SENSOR BACK" and start is not None:
            spans.append((start, r["sample"]))
            start = None
    if start is not None:
        spans.append((start, end))
    return spans, end


def received_of_timeline(sample, spans):
    """The index among the bytes received of a timeline sample; None inside a silence."""
    before = 0
    for a, b in spans:
        if sample >= b:
            before += b - a
        elif sample >= a:
            return None
    return sample - before


def edf_samples(program, path, rows, spans, end):
    """The bytes received, from the EDF+ samples less the silences; a list of problems."""
    problems = []
    with tempfile.NamedTemporaryFile() as out:
        result = subprocess.run([program, path, out.name], capture_output=True, text=True)
        lines = result.stdout.splitlines()
        if result.returncode != 0 or not lines or not lines[0].startswith("opened "):
            return b"", [f"EDFlib does not open {path}: {result.stdout.strip()}"]
        samples = open(out.name, "rb").read()
    _, filetype, records, count = lines[0].split()
    print(f"  EDFlib: type {filetype} (1: EDF+), {records} records, {count} samples")
    if int(records) * RATE != len(samples) or filetype != "1":
        problems.append("the EDF+ header and its samples disagree")
    annotations = []
    for line in lines[1:]:
        _, sample, text = line.split(" ", 2)
        annotations.append((int(sample), text))
    logged = [(r["sample"], (r["kind"] + " " + r["detail"]).strip()) for r in rows]
    if annotations != logged:
        differ = next(i for i, (a, b) in enumerate(zip(annotations + [None], logged + [None]))
                      if a != b)
        problems.append(f"annotation {differ} is {annotations[differ:differ + 1]}, "
                        f"the log has {logged[differ:differ + 1]}")
    print(f"  annotations: {len(annotations)}, "
          + ("the log's events, each at its sample" if annotations == logged else "NOT the log's"))
    got = bytearray()
    at = 0
    for a, b in spans + [(end, len(samples))]:
        got += samples[at:a]
        if any(v != ZERO_LEVEL for v in samples[a:b]):
            problems.append(f"samples {a} to {b} (a silence or after the end) are not all 127")
        at = b
    return bytes(got), problems


def align(sent, got):
    """Where each received byte stands in what was sent (None where it is not the next one),
    the gaps left out as (first, count), the bytes before heartmon listened, and how many came
    twice or out of order. A stretch of 64 bytes is found by the simulator's noise, which makes
    it unique in an hour's stream."""
    where = [None] * len(got)
    i = max(0, sent.find(got[:64])) if got else 0
    before = i
    doubled = 0
    gaps = []
    j = 0
    while j < len(got):
        if i < len(sent) and sent[i] == got[j]:
            where[j] = i
            i += 1
            j += 1
            continue
        ahead = sent.find(got[j:j + 64], i)
        if ahead > i:
            gaps.append((i, ahead - i))
            i = ahead
            continue
        doubled += 1
        j += 1
    if i < len(sent):
        gaps.append((i, len(sent) - i))
    return where, gaps, before, doubled


def beats_made(sent):
    made, last = [], -REFRACTORY - 1
    for k, value in enumerate(sent):
        if value >= PEAK:
            if k - last > REFRACTORY:
                made.append(k)
            last = k
    return made


def timeline_of_received(j, spans):
    """The timeline sample of the j-th byte received: the silences before it added."""
    for a, b in spans:
        if j >= a:
            j += b - a
        else:
            break
    return j


def quality_at(rows):
    """The signal quality the log gives at a timeline sample: its last SIGNAL row at or before."""
    changes = [(r["sample"], r["detail"]) for r in rows if r["kind"] == "SIGNAL"]

    def at(sample):
        # A log without quality rows says nothing against its beats.
        quality = "LEARNING" if changes else "GOOD"
        for s, q in changes:
            if s > sample:
                break
            quality = q
        return quality

    return at


def compare_beats(sent, where, rows, spans):
    """Matched as the field scores a detector (ANSI/AAMI EC57): each beat the simulator made
    whose QRS and the 0.2 s before it reached heartmon unbroken must be logged within 150 ms of
    its first byte >= 199, unless the log says the signal was not good there (learning after a
    start, a switch or a silence) or heartmon stopped receiving within a second of it (the
    detector decides a beat up to 0.6 s after its R peak); one cut by a gap may be logged or
    not; any logged beat that matches no beat made is extra."""
    window = RATE * 150 // 1000
    received_of_sent = [None] * len(sent)
    for j, i in enumerate(where):
        if i is not None:
            received_of_sent[i] = j
    logged = []
    for r in rows:
        if r["kind"] == "BEAT":
            j = received_of_timeline(r["sample"], spans)
            logged.append(where[j] if j is not None and 0 <= j < len(where) else None)
    free = sorted(k for k in logged if k is not None)
    quality = quality_at(rows)

    def take(k):
        """The nearest logged beat within the window of k, taken so that it matches once."""
        from bisect import bisect_left
        n = bisect_left(free, k - window)
        best = None
        while n < len(free) and free[n] <= k + window:
            if best is None or abs(free[n] - k) < abs(free[best] - k):
                best = n
            n += 1
        if best is None:
            return False
        del free[best]
        return True

    def received_for(k, n):
        """Whether heartmon went on receiving for n bytes after k: a beat still undecided when
        the session ends or the port is switched is lost with it."""
        end = k + n
        if end >= len(sent):
            return False
        a, b = received_of_sent[k], received_of_sent[end]
        return a is not None and b is not None and b - a == end - k

    whole = cut = missing = excused = 0
    for k in beats_made(sent):
        first, last = k - REFRACTORY, k + 48
        a = received_of_sent[first] if first >= 0 else None
        b = received_of_sent[last] if last < len(sent) else None
        if a is not None and b is not None and b - a == last - first:
            whole += 1
            if not take(k):
                if quality(timeline_of_received(received_of_sent[k], spans)) != "GOOD" or \
                        not received_for(k, RATE):
                    excused += 1
                else:
                    missing += 1
                    print(f"  missing: the beat made at {k / RATE:.3f} s")
        else:
            cut += 1
            take(k)
    extra = len(free) + sum(1 for k in logged if k is None)
    print(f"  beats made {whole + cut} ({whole} whole while heartmon listened, {cut} cut by a "
          f"gap or the start), logged {len(logged)}: {missing} missing, {extra} extra, "
          f"{excused} not logged while the signal was not good or within a second of its end")
    return missing == 0 and extra == 0


def main(argv):
    kind, recording, log_path, sent_path, away_path = argv[1:6]
    options = argv[6:]
    allow_loss = "--allow-loss" in options
    program = options[options.index("--edf-dump") + 1] if "--edf-dump" in options else None
    sent = open(sent_path, "rb").read()
    rows = read_log(log_path)
    spans, end = silences(rows)
    away = [tuple(map(float, line.split())) for line in open(away_path)]
    status = 0
    print(f"{kind} recording {recording}:")
    if kind == "edf":
        got, problems = edf_samples(program, recording, rows, spans, end)
        for problem in problems:
            status = fail(problem)
    else:
        got = open(recording, "rb").read()
    if end is not None and len(got) != end - sum(b - a for a, b in spans):
        status = fail(f"{len(got)} bytes received in the recording, the log's timeline says "
                      f"{end - sum(b - a for a, b in spans)}")
    where, gaps, before, doubled = align(sent, got)
    # A gap lies in a time away when it starts after the switch (less the key's way there, half
    # a second) and ends before the switch back took effect: the key waits for the silent
    # port's receive time-out (1 s) to end, then half a second for the key's way.
    while_away = 0
    for at, n in gaps:
        start, stop = at / RATE, (at + n) / RATE
        inside = any(start >= a - 0.5 and stop <= b + 1.5 for a, b in away)
        if inside:
            while_away += n
        print(f"  left out: {n} bytes sent from {start:.2f} s to {stop:.2f} s"
              + (" (the other port in use)" if inside else ""))
    missing = sum(n for _, n in gaps)
    lost = missing - while_away
    print(f"  bytes sent {len(sent)}, recorded {len(got)}, difference {len(sent) - len(got)}: "
          f"{before} before heartmon listened, {while_away} while the other port was in use "
          f"({len(away)} switches), {lost} lost; twice or out of order {doubled}")
    print(f"  silences in the timeline: {len(spans)}, "
          f"{sum(b - a for a, b in spans) / RATE:.2f} s in all")
    if lost and not allow_loss:
        status = fail(f"{lost} bytes lost")
    if doubled:
        status = fail(f"{doubled} bytes twice or out of order")
    if not compare_beats(sent, where, rows, spans):
        status = fail("beats missing or extra")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
