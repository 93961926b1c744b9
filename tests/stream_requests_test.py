#!/usr/bin/python3
"""Bad requests over real sockets on loopback, each answered as docs/stream.md says: heartmon
--demo --serve with an access token from its settings file (as any address other than loopback
has one) and room for two streams. Without the token nothing but the page; bad WebSocket frames
close the stream with the code documented, what a client sends changes nothing; and no request
writes anything (the working directory and HOME are the same after every request, heartmon
opened no file).
  stream_requests_test.py HEARTMON"""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

TOKEN = "Test-token_0123456789.abc~XYZ"
WRONG = "Test-token_0123456789.abc~XYz"  # the same length, the last letter differs
UPGRADE = ("Upgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n")

failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what, flush=True)


def connect(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def read_head(sock):
    """The status and headers of one response (lower-case names), and what followed them."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return None, {}, data
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, rest


def ask(port, raw):
    """Sends raw bytes on a fresh connection: status, headers, body (by Content-Length)."""
    with connect(port) as sock:
        sock.sendall(raw)
        status, headers, rest = read_head(sock)
        if status is None:
            return None, {}, b""
        length = int(headers.get("content-length", "0"))
        if not raw.startswith(b"HEAD "):
            while len(rest) < length:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                rest += chunk
        return status, headers, rest


def get(path, extra="", method="GET"):
    return f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n{extra}\r\n".encode()


# (what, request, status, a header the answer must have (name, start of value) or None)
REQUESTS = [
    ("the page, without the token", get("/"), 200, ("content-type", "text/html")),
    ("the page by its name", get("/index.html?token=nonsense"), 200, ("content-type", "text/html")),
    ("the page's head", get("/", method="HEAD"), 200, ("content-type", "text/html")),
    ("the stream without the token", get("/stream", UPGRADE), 401, ("www-authenticate", "Bearer")),
    ("the stream's page check without the token", get("/stream"), 401, ("www-authenticate", "Bearer")),
    ("a wrong token in the query", get("/stream?token=" + WRONG, UPGRADE), 401, None),
    ("a token cut short", get("/stream?token=" + TOKEN[:-1], UPGRADE), 401, None),
    ("a token too long", get("/stream?token=" + TOKEN + "0", UPGRADE), 401, None),
    ("an empty token", get("/stream?token=", UPGRADE), 401, None),
    ("a wrong bearer token", get("/stream", "Authorization: Bearer " + WRONG + "\r\n" + UPGRADE), 401,
     None),
    ("the token as another scheme", get("/stream", "Authorization: Basic " + TOKEN + "\r\n" + UPGRADE),
     401, None),
    ("the token, no upgrade", get("/stream?token=" + TOKEN), 426, ("upgrade", "websocket")),
    # An upgrade is a GET's only: HEAD is the page's check.
    ("the token, HEAD", get("/stream?token=" + TOKEN, UPGRADE, "HEAD"), 426, None),
    ("the stream", get("/stream?token=" + TOKEN, UPGRADE), 101, ("upgrade", "websocket")),
    ("the stream, bearer token", get("/stream", "Authorization: Bearer " + TOKEN + "\r\n" + UPGRADE),
     101, None),
    ("the stream, escaped token", get("/stream?frames=0&token=" + TOKEN.replace("~", "%7E"), UPGRADE),
     101, None),
    ("frames=2", get("/stream?token=" + TOKEN + "&frames=2", UPGRADE), 400, None),
    ("a broken escape", get("/stream?token=%zz", UPGRADE), 400, None),
    ("an escape cut short", get("/?a=%4", UPGRADE), 400, None),
    ("an unknown path", get("/favicon.ico"), 404, None),
    ("a path out of the server", get("/../../etc/passwd"), 404, None),
    ("a file's name", get("/heartmon.conf?token=" + TOKEN), 404, None),
    ("below the stream", get("/stream/x?token=" + TOKEN, UPGRADE), 404, None),
    ("an absolute target", get("http://127.0.0.1/etc/passwd"), 404, None),
    ("POST", get("/", "Content-Length: 0\r\n", "POST"), 405, ("allow", "GET, HEAD")),
    ("PUT to the stream", get("/stream?token=" + TOKEN, "Content-Length: 0\r\n", "PUT"), 405, None),
    ("DELETE", get("/", method="DELETE"), 405, None),
    ("OPTIONS", get("*", method="OPTIONS"), 405, None),
    ("a made-up method", get("/", method="BREW"), 405, None),
    ("a body", get("/", "Content-Length: 5\r\n", "POST") + b"hello", 413, None),
    ("a chunked body", get("/", "Transfer-Encoding: chunked\r\n") + b"5\r\nhello\r\n0\r\n\r\n", 413,
     None),
    ("a target over 2048 bytes", get("/?" + "a" * 3000), 414, None),
    ("a head over 8 KiB", get("/", "X-Padding: " + "p" * 9000 + "\r\n"), 431, None),
    ("HTTP/2.0", b"GET / HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", 400, None),
    ("HTTP/0.9", b"GET / HTTP/0.9\r\nHost: 127.0.0.1\r\n\r\n", 400, None),
    ("no version", b"GET /\r\n\r\n", 400, None),
    ("not HTTP", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400, None),
    ("a header without a colon", get("/", "Bad header\r\n"), 400, None),
]


def ws_frame(opcode, payload, mask=True, rsv=0, fin=True):
    first = (0x80 if fin else 0) | rsv << 4 | opcode
    length = len(payload)
    if length < 126:
        head = struct.pack("!BB", first, (0x80 if mask else 0) | length)
    elif length < 65536:
        head = struct.pack("!BBH", first, (0x80 if mask else 0) | 126, length)
    else:
        head = struct.pack("!BBQ", first, (0x80 if mask else 0) | 127, length)
    if not mask:
        return head + payload
    key = b"\x37\xfa\x21\x3d"
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


class Stream:
    """A raw WebSocket client of /stream?frames=0 with the token."""

    def __init__(self, port):
        self.sock = connect(port)
        self.sock.sendall(get("/stream?frames=0&token=" + TOKEN, UPGRADE))
        status, _, self.buffer = read_head(self.sock)
        if status != 101:
            raise RuntimeError(f"stream answered {status}")

    def next_frame(self):
        """(opcode, payload) of the server's next frame; None when the connection ends."""
        while True:
            if len(self.buffer) >= 2:
                length = self.buffer[1] & 0x7F
                start = 2
                if length == 126:
                    length, start = struct.unpack("!H", self.buffer[2:4])[0], 4
                elif length == 127:
                    length, start = struct.unpack("!Q", self.buffer[2:10])[0], 10
                if len(self.buffer) >= start + length:
                    opcode = self.buffer[0] & 0x0F
                    payload = self.buffer[start:start + length]
                    self.buffer = self.buffer[start + length:]
                    return opcode, payload
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk

    def close_code(self):
        """The code of the server's close frame, or None when it ended without one."""
        while True:
            frame = self.next_frame()
            if frame is None:
                return None
            if frame[0] == 8:
                return struct.unpack("!H", frame[1][:2])[0] if len(frame[1]) >= 2 else 1005

    def control(self, opcode):
        """The payload of the server's next frame of opcode, past the messages; None at the end
        or when none came within 3 s."""
        give_up = time.monotonic() + 3
        while time.monotonic() < give_up:
            frame = self.next_frame()
            if frame is None:
                return None
            if frame[0] == opcode:
                return frame[1]
        return None

    def texts(self, count):
        """The next count text messages' seq numbers, after the hello."""
        import json
        seqs = []
        while len(seqs) < count:
            frame = self.next_frame()
            if frame is None or frame[0] == 8:
                return seqs
            if frame[0] == 1:
                message = json.loads(frame[1])
                if message["type"] != "hello":
                    seqs.append(message["seq"])
        return seqs


# (what, the frame the client sends, the close code expected)
BAD_FRAMES = [
    ("an unmasked frame", ws_frame(1, b"hello", mask=False), 1002),
    ("a reserved bit", ws_frame(1, b"hello", rsv=4), 1002),
    ("an unknown opcode", ws_frame(3, b"hello"), 1002),
    ("a control frame in pieces", ws_frame(9, b"ping", fin=False), 1002),
    ("a text message over 4 KiB", ws_frame(1, b"x" * 5000), 1009),
    ("a message over 4 KiB in pieces", ws_frame(2, b"x" * 3000, fin=False) + ws_frame(0, b"x" * 3000),
     1009),
]


def snapshot(*folders):
    found = set()
    for folder in folders:
        for root, dirs, files in os.walk(folder):
            for name in dirs + files:
                path = os.path.join(root, name)
                found.add((path, os.path.getsize(path) if os.path.isfile(path) else -1))
    return found


def open_files(pid):
    """The regular files heartmon holds open."""
    held = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("/") and not target.startswith("/dev/") and os.path.isfile(target):
            held.add(target)
    return held


def main():
    heartmon = sys.argv[1]
    with tempfile.TemporaryDirectory() as scratch:
        home, work = os.path.join(scratch, "home"), os.path.join(scratch, "work")
        os.makedirs(home)
        os.makedirs(work)
        settings = os.path.join(scratch, "heartmon.conf")
        with open(settings, "w") as file:
            file.write(f"serve = 0\nserve-token = {TOKEN}\nserve-clients = 2\n")
        environment = dict(os.environ, HOME=home, SDL_VIDEODRIVER="dummy")
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_PICTURES_DIR"):
            environment.pop(name, None)
        errors = open(os.path.join(scratch, "stderr"), "w+")
        child = subprocess.Popen([heartmon, "--config", settings, "--demo"], cwd=work, env=environment,
                                 stdout=subprocess.DEVNULL, stderr=errors)
        try:
            port = None
            for _ in range(150):
                errors.seek(0)
                said = errors.read()
                if "serving" in said:
                    port = int(said.split("http://127.0.0.1:")[1].split("/")[0])
                    break
                time.sleep(0.1)
            if port is None:
                fail("heartmon did not serve: " + said)
                return 1
            time.sleep(0.5)  # settled: whatever heartmon opens at start is open
            before_files, before_held = snapshot(home, work), open_files(child.pid)

            # A request head that never ends is closed after 10 s; it waits while the rest runs.
            slow = connect(port)
            slow.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            slow_since = time.monotonic()

            for what, raw, status, header in REQUESTS:
                got, headers, body = ask(port, raw)
                if got != status:
                    fail(f"{what}: answered {got}, not {status}")
                elif header and not headers.get(header[0], "").startswith(header[1]):
                    fail(f"{what}: {header[0]} is '{headers.get(header[0])}'")
                if status == 200 and not raw.startswith(b"HEAD ") and b"<canvas" not in body:
                    fail(f"{what}: not the page")
                if status == 200 and raw.startswith(b"HEAD ") and body:
                    fail(f"{what}: a body to HEAD")
                if status not in (101, 200) and b"token" in body.lower():
                    fail(f"{what}: the refusal says something of the token: {body!r}")
                if status not in (101, 200) and body.startswith(b"<"):
                    fail(f"{what}: a refusal carries a page")

            # Two streams are all there may be: a third is refused, and taken once one goes.
            first, second = Stream(port), Stream(port)
            got, headers, _ = ask(port, get("/stream?token=" + TOKEN, UPGRADE))
            if got != 503 or headers.get("retry-after") != "5":
                fail(f"a third stream of two: answered {got}, Retry-After {headers.get('retry-after')}")
            # What a client sends is dropped and changes nothing: text, binary, a ping.
            for frame in (ws_frame(1, b'{"type":"hold"}'), ws_frame(2, b"\x00\x01"), ws_frame(9, b"hi")):
                first.sock.sendall(frame)
            seqs = first.texts(20)
            if len(seqs) != 20 or seqs != list(range(seqs[0], seqs[0] + 20)):
                fail(f"the stream after a client's messages: {seqs}")
            # A ping is answered with its payload, between the messages; a close with the
            # client's code, and then the server ends the connection.
            first.sock.sendall(ws_frame(9, b"are you there"))
            if first.control(10) != b"are you there":
                fail("a ping: no pong with its payload")
            first.sock.sendall(ws_frame(8, struct.pack("!H", 1000) + b"bye"))
            echoed = first.control(8)
            if echoed != struct.pack("!H", 1000):
                fail(f"a close with 1000: answered {echoed!r}")
            elif first.next_frame() is not None:
                fail("a close answered, but the stream went on")
            first.sock.close()
            second.sock.close()

            for what, frame, code in BAD_FRAMES:
                for _ in range(50):  # the server sees the closes above a moment later
                    try:
                        stream = Stream(port)
                        break
                    except RuntimeError:
                        time.sleep(0.1)
                stream.sock.sendall(frame)
                got = stream.close_code()
                if got != code:
                    fail(f"{what}: closed with {got}, not {code}")
                stream.sock.close()

            time.sleep(max(0.0, 11 - (time.monotonic() - slow_since)))
            slow.settimeout(2)
            try:
                ended = slow.recv(1024) == b""
            except (ConnectionResetError, socket.timeout):
                ended = False
            if not ended:
                fail("a request head unfinished after 11 s: still open")
            slow.close()

            got, _, body = ask(port, get("/"))
            if got != 200 or b"<canvas" not in body:
                fail(f"the page after it all: {got}")
            if child.poll() is not None:
                fail(f"heartmon ended with {child.returncode}")
            after_files, after_held = snapshot(home, work), open_files(child.pid)
            if after_files != before_files:
                fail(f"files changed: {sorted(after_files ^ before_files)}")
            if after_held != before_held:
                fail(f"heartmon opened {sorted(after_held - before_held)}")
        finally:
            child.terminate()
            child.wait(10)
            errors.seek(0)
            said = errors.read()
            if failures:
                print(said)
    count = len(REQUESTS) + len(BAD_FRAMES) + 6
    print(f"{count - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


sys.exit(main())
