#!/usr/bin/env bash
# The Python client in docs/stream.md, taken from the document as it is, prints beats from
# heartmon --demo --serve on loopback.
#   stream_client_test.sh HEARTMON SOURCE_DIR
set -euo pipefail
python=/usr/bin/python3
"$python" -c "import websockets" 2>/dev/null || { echo "SKIP: no python3-websockets"; exit 77; }
scratch=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT
sed -n '/^```python$/,/^```$/p' "$2/docs/stream.md" | sed '1d;$d' >"$scratch/client.py"
SDL_VIDEODRIVER=dummy "$1" --no-config --demo --serve 0 >/dev/null 2>"$scratch/stderr" &
pid=$!
for _ in $(seq 150); do
    grep -q "serving" "$scratch/stderr" && break
    sleep 0.1
done
port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/ .*/\1/p' "$scratch/stderr" | head -1)
# Three beats of the demo's COM2 (72 a minute) come within five seconds.
timeout 20 "$python" "$scratch/client.py" "ws://127.0.0.1:$port/stream" 2>/dev/null | head -3 >"$scratch/beats" || true
cat "$scratch/beats"
if [ "$(grep -cE '^[0-9]+ ' "$scratch/beats")" -ne 3 ]; then
    echo "0 passed, 1 failed"
    exit 1
fi
echo "1 passed, 0 failed"
