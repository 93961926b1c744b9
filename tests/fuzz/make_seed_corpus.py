#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz programs (tests/fuzz/corpus/). Run it from anywhere; the
files it writes are kept in the repository. The monitor's input format is described in
monitor_input.cpp."""
import os

here = os.path.dirname(os.path.abspath(__file__))

SENSOR, KEY, TIMEOUT, JUMP, NEAR_MIDNIGHT, COMMON, HOLD_KEY, BACK = range(0xF8, 0x100)
PLUS, MINUS, C, L, H, Q, UP, DOWN, c, l, h, q = range(12)


def sensor(value):
    return bytes([value]) if value < 0xF8 else bytes([SENSOR, value])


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
write("monitor", "switching", fast + b"".join(keys(L) + beats(40) for _ in range(60)))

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
