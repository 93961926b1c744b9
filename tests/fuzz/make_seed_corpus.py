#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz programs (tests/fuzz/corpus/). Run it from anywhere; the
files it writes are kept in the repository. The monitor's input format is described in
monitor_input.cpp."""
import os

here = os.path.dirname(os.path.abspath(__file__))

REPEAT, SENSOR, KEY, TIMEOUT, JUMP, NEAR_MIDNIGHT, COMMON, HOLD_KEY, BACK = range(0xF7, 0x100)
PLUS, MINUS, C, L, H, Q, UP, DOWN, c, l, h, q = range(12)


def sensor(value):
    return bytes([value]) if value < REPEAT else bytes([SENSOR, value])


def beats(samples, period=800):
    """Mid-scale with a sharp swing up and down once a period, as the sensor sends."""
    out = bytearray()
    for i in range(samples):
        phase = i % period
        value = 127
        if 100 <= phase < 110:
            value = 127 + (phase - 99) * 9  # up to 217
        elif 110 <= phase < 120:
            value = 40
        out += sensor(value)
    return bytes(out)


def repeated(value, samples):
    """The same sensor byte, samples times, in three bytes per 256."""
    out = bytearray()
    while samples > 0:
        n = min(samples, 256)
        out += bytes([REPEAT, n - 1, value])
        samples -= n
    return bytes(out)


def short_beats(samples, period=800):
    """As beats(), with the flat stretches repeated: a ten-line pass in a few hundred bytes."""
    out = bytearray()
    for start in range(0, samples, period):
        n = min(period, samples - start)
        out += repeated(127, min(n, 100))
        out += beats(min(n, 120))[100:]
        out += repeated(127, max(0, n - 120))
    return bytes(out)


def keys(*codes):
    return b"".join(bytes([COMMON, k]) for k in codes)


def write(target, name, data):
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# The monitor.
fast = keys(*[MINUS] * 11)  # display step 1: a line is 623 samples
write("monitor", "ten-lines", fast + beats(7000))
write("monitor", "one-line", fast + keys(L) + beats(3000) + keys(L) + beats(700))
write("monitor", "offset-limits",
      fast + keys(L) + keys(*[UP] * 145) + beats(700) + keys(*[DOWN] * 290) + beats(700))
write("monitor", "step-limits", keys(*[PLUS] * 40) + beats(500) + keys(*[MINUS] * 60) + beats(700))
write("monitor", "ports-and-holds",
      fast + beats(300) + keys(C) + bytes([TIMEOUT] * 50) + keys(c, H) + beats(700) +
      bytes([HOLD_KEY, ord("x")]) + keys(L, h) + beats(700) + bytes([HOLD_KEY, 0]) + keys(q))
write("monitor", "midnight", fast + bytes([NEAR_MIDNIGHT, 5]) + beats(2000) +
      bytes([JUMP, 200, BACK]) + beats(700))
write("monitor", "extended-keys",
      fast + bytes([KEY, 0, ord("h"), KEY, 0, ord("p"), KEY, 0, 72, KEY, ord("+"), KEY, 3]) +
      keys(l) + bytes([KEY, 0, 104, KEY, 0, 112, KEY, 0, ord("H")]) + beats(700))
write("monitor", "ten-lines-wrap", fast + short_beats(7000) + keys(H) + bytes([HOLD_KEY, 1]))
write("monitor", "one-line-sweeps", fast + keys(L) + short_beats(2000) + keys(*[PLUS] * 3) +
      short_beats(5000))
write("monitor", "switching", fast + b"".join(keys(L) + beats(40) for _ in range(60)))

# heartmon-sim's ECG readers: a kind byte (odd WFDB, even EDF), then the files.
def wfdb(header, data):
    return b"\x01" + header.encode() + b"\0" + data


def edf(signals, records, plus=False, equipment="test bench"):
    """An EDF (or EDF+ with an annotation signal) file: signals is a list of (label, unit,
    phys_min, phys_max, dig_min, dig_max, samples_per_record, values)."""
    if plus:
        signals = signals + [("EDF Annotations", "", -1, 1, -32768, 32767, 8, None)]
    field = lambda text, width: text.ljust(width)[:width].encode()
    out = bytearray(b"\x00")
    recording = f"Startdate 01-JAN-2024 X X {equipment}" if plus else "seed"
    out += field("0", 8) + field("X X X X" if plus else "seed", 80) + field(recording, 80)
    out += field("01.01.24", 8) + field("00.00.00", 8) + field(str(256 * (len(signals) + 1)), 8)
    out += field("EDF+C" if plus else "", 44) + field(str(records), 8) + field("1", 8)
    out += field(str(len(signals)), 4)
    columns = [
        (16, lambda s: s[0]), (80, lambda s: ""), (8, lambda s: s[1]), (8, lambda s: str(s[2])),
        (8, lambda s: str(s[3])), (8, lambda s: str(s[4])), (8, lambda s: str(s[5])),
        (80, lambda s: ""), (8, lambda s: str(s[6])), (32, lambda s: ""),
    ]
    for width, value in columns:
        for signal in signals:
            out += field(value(signal), width)
    for r in range(records):
        for signal in signals:
            n = signal[6]
            if signal[7] is None:
                tal = f"+{r}\x14\x14".encode().ljust(2 * n, b"\0")
                out += tal
            else:
                for v in signal[7][r * n:(r + 1) * n]:
                    out += (v & 0xFFFF).to_bytes(2, "little")
    return bytes(out)


mitdb = os.path.join(here, "..", "data", "mitdb100_0000_0500", "mitdb100_0000_0500.dat")
with open(mitdb, "rb") as f:
    frames_212 = f.read(3 * 1500)
write("ecg_record", "wfdb-212", wfdb(
    "rec 2 360 1500\nrec.dat 212 200 11 1024 995 -20101 0 MLII\n"
    "rec.dat 212 200 11 1024 1011 -20894 0 V5\n# a comment\n", frames_212))
wave = [int(1000 * ((i % 360) < 10)) - 100 for i in range(3000)]
write("ecg_record", "wfdb-16", wfdb(
    "rec 1 250\nrec.dat 16+4 400(10)/uV 16 0 0 0 0 ECG\n",
    b"skip" + b"".join((v & 0xFFFF).to_bytes(2, "little") for v in wave)))
write("ecg_record", "edf-ecg", edf([("ECG II", "uV", -3000, 3000, -3000, 3000, 250, wave)], 4))
write("ecg_record", "edfplus-heartmon", edf(
    [("ECG", "", 0, 255, 0, 255, 960, [127 + (i % 780 < 24) * 100 for i in range(2880)])], 3,
    plus=True, equipment="heartmon_0.1.0"))

# The command line.
for name, words in {
    "defaults": [],
    "ports": ["--com1", "/dev/ttyUSB0", "--com2=/dev/pts/3"],
    "timeout": ["--receive-timeout", "50"],
    "timeout-bad": ["--receive-timeout=0x10"],
    "help": ["--help"],
    "version": ["--version"],
    "unknown": ["-x", "--nonsense"],
    "missing-value": ["--com2"],
    "abbreviated": ["--rec", "60000", "--ver"],
    "operand": ["extra", "--", "--help"],
    "window": ["--window-size", "960\u00d7720", "--fullscreen", "--window-size=1x1"],
    "short": ["-hV", "-x"],
}.items():
    write("command_line", name, b"\0".join(w.encode() for w in words))

# A session's EDF+ recording: a port byte, then operations (edf_recording_input.cpp).
RECEIVE, RUN, TIMEOUT_AFTER, EVENT, MARKER, SELECT, OTHER_PORT, WAIT = range(8)


def op(kind, a=0):
    return bytes([kind | a << 3])


def received(values, a=0):
    out = bytearray()
    for i in range(0, len(values), 256):
        part = values[i:i + 256]
        out += op(RECEIVE, a) + bytes([len(part) - 1]) + bytes(part)
    return bytes(out)


def run_of(value, samples, a=0):
    return op(RUN, a) + bytes([samples // 8 - 1, value])


def beat_seconds(beats, period=744):
    """A beat every period samples: flat runs, the QRS swing received as it is."""
    qrs = [127 + k * 9 for k in range(1, 11)] + [40] * 10
    return (run_of(127, 96) + received(qrs) + run_of(127, period - 96 - len(qrs))) * beats


def event(kind, detail):
    return op(EVENT) + bytes([len(kind)]) + kind + bytes([len(detail)]) + detail


write("edf_recording", "steady-beats", b"\x01" + beat_seconds(30))
write("edf_recording", "silences",
      b"\x01" + beat_seconds(3) + op(TIMEOUT_AFTER, 24) * 3 + op(WAIT, 20) + beat_seconds(2) +
      received([127] * 40, 31) + beat_seconds(2) + op(TIMEOUT_AFTER, 1) + op(TIMEOUT_AFTER, 5) +
      beat_seconds(1) + op(TIMEOUT_AFTER, 20))
write("edf_recording", "events",
      b"\x00" + event(b"", b"") + op(MARKER) + beat_seconds(2) + op(MARKER) +
      event(b"SCREENSHOT", b"a,b \"c\"\t\x7f\x01 caf\xc3\xa9") + beat_seconds(1) +
      event(b"BEAT", b"") + event(b"SUMMARY", b"early") + event(b"K" * 100, b"d" * 40) +
      op(MARKER) * 12 + beat_seconds(2))
write("edf_recording", "ports",
      b"\x01" + beat_seconds(2) + op(SELECT, 0) + op(OTHER_PORT, 3) + b"\x0f" + bytes(16) +
      beat_seconds(2) + op(TIMEOUT_AFTER, 30) + op(TIMEOUT_AFTER, 10) + op(SELECT, 1) +
      op(SELECT, 1) + beat_seconds(2) + op(TIMEOUT_AFTER, 28) + op(SELECT, 0) + op(WAIT, 31) +
      beat_seconds(1))

# The live server's requests: flags (1: an upgrade, 2: a token), then method, target,
# Authorization, --serve address and token, NUL-separated.
TOKEN = b"0123456789abcdef0123456789abcdef"


def request(flags, method, target, authorization=b"", address=b"8080", token=TOKEN):
    return bytes([flags]) + b"\0".join([method, target, authorization, address, token])


write("serve_request", "page", request(0, b"GET", b"/", address=b"0.0.0.0:8080"))
write("serve_request", "page-head", request(2, b"HEAD", b"/index.html?x=1", address=b"[::1]:80"))
write("serve_request", "stream-query",
      request(3, b"GET", b"/stream?frames=0&token=" + TOKEN, address=b"[::]:0"))
write("serve_request", "stream-bearer",
      request(3, b"GET", b"/stream", b"Bearer " + TOKEN, b"localhost:65535"))
write("serve_request", "stream-wrong",
      request(3, b"GET", b"/stream?token=%30123456789abcdef0123456789abcdeX", b"", b"127.1.2.3:9"))
write("serve_request", "refused",
      request(0, b"POST", b"/stream?frames=2&a=%zz+b", b"Basic x", b"1.2.3.4:-1", b"short"))

# The text lines of an Arduino sketch: the first byte sets the reads (bits 0-5 bytes a read less
# one, bit 6 115200 baud, bit 7 paced), the rest is what the port sends.
def numbered(values, end=b"\r\n"):
    return b"".join(b"%d" % v + end for v in values)


write("text_lines", "sketch-9600-crlf",
      bytes([0x80 | 15]) + numbered(338 + (200 if i % 190 == 0 else 0) for i in range(600)))
write("text_lines", "sketch-115200-lf",
      bytes([0x80 | 0x40 | 63]) + numbered((2048 + i % 40 for i in range(1500)), b"\n"))
write("text_lines", "leads-off-and-labels",
      bytes([0x80 | 7]) + b"".join([b"!\r\n", b"ECG: 512\r\n", b"5000\r\n", b"512\r",
                                    b"\xff\x00garbage\n", b"-3\n"][i % 6] for i in range(300)))
write("text_lines", "mixed-line-ends-reset",
      bytes([0x80 | 31]) + b"512\r\n513\n51" + b"\xfe" * 3 + b"4\r515\r\n\n\r" +
      numbered(500 + i % 9 for i in range(400)))
write("text_lines", "bursts", bytes([40]) + numbered(100 + i % 900 for i in range(800)))

# What a stream client sends after the handshake: a byte for the size of the reads (1 + it % 64),
# then its frames, masked as a browser masks them.
def client_frame(first, payload, masked=True):
    length = len(payload)
    if length < 126:
        head = bytes([first, (0x80 if masked else 0) | length])
    elif length < 65536:
        head = bytes([first, (0x80 if masked else 0) | 126]) + length.to_bytes(2, "big")
    else:
        head = bytes([first, (0x80 if masked else 0) | 127]) + length.to_bytes(8, "big")
    if not masked:
        return head + payload
    key = b"\x37\xfa\x21\x3d"
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


write("client_frames", "pings-and-data",
      bytes([0]) + client_frame(0x81, b'{"type":"hold"}') + client_frame(0x89, b"hi") +
      client_frame(0x82, bytes(range(200))) + client_frame(0x8A, b"") +
      client_frame(0x01, b"caf\xc3") + client_frame(0x89, b"") + client_frame(0x80, b"\xa9"))
write("client_frames", "close-with-code",
      bytes([6]) + client_frame(0x89, b"x" * 125) + client_frame(0x88, b"\x03\xe8bye"))
write("client_frames", "large-in-pieces",
      bytes([63]) + client_frame(0x02, b"x" * 3000) + client_frame(0x00, b"y" * 1000) +
      client_frame(0x80, b"z" * 96) + client_frame(0x88, b""))
write("client_frames", "too-big", bytes([13]) + client_frame(0x81, b"x" * 5000))
write("client_frames", "unmasked", bytes([1]) + client_frame(0x81, b"hello", masked=False))
write("client_frames", "bad-utf8-close", bytes([2]) + client_frame(0x88, b"\x03\xe8\xff"))
