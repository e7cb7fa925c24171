#!/usr/bin/env bash
# Opens a timeline written by notify-host --timeline in a viewer of Chrome's
# Trace Event Format that nobody here wrote: the npm package speedscope,
# installed with npm into the build tree, in Debian's headless Chromium,
# through a server on localhost (the viewer fetches the file; file:// would
# not let it). Each receiver's lane goes into a file of its own, so that
# the viewer shows it: its title must name the process and the lane, and
# its picture must hold one bar per send and delivery of the lane (those
# that nest, one; those too close to tell apart in the picture, at least
# one); a flat picture fails.
#
#   check-timeline-viewer.sh NOTIFY_HOST BUILD_DIR [SCREENSHOT]
#
# SCREENSHOT, when given, receives the picture of the first lane checked.
#
# Exit status 0: the viewer drew it; 1: it did not; 77: skipped, with a
# message, where Chromium, npm or the package cannot be had.
set -euo pipefail
host=$1
build=$2
shot_out=${3:-}
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

browser=$(command -v chromium || true)
[ -n "$browser" ] || skip "no chromium (apt-get install chromium)"
command -v npm >/dev/null || skip "no npm (apt-get install npm)"
command -v python3 >/dev/null || skip "no python3 for the localhost server"

viewer=$build/speedscope
if [ ! -f "$viewer/node_modules/speedscope/dist/release/index.html" ]; then
    mkdir -p "$viewer"
    (cd "$viewer" && timeout 300 npm install --no-audit --no-fund --loglevel=error speedscope@1.25.0 >/dev/null 2>&1) \
        || skip "npm could not install speedscope@1.25.0"
fi

work=$(mktemp -d)
server=
cleanup() {
    [ -z "$server" ] || kill "$server" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cp -r "$viewer/node_modules/speedscope/dist/release" "$work/site"
"$host" --timeline "$work/site/run.json" >/dev/null || fail "notify-host --timeline failed"
# One file per lane with calls in it, so that the viewer shows each first:
# LANE-NAME TAB FILE TAB SLICES per line.
python3 - "$work/site/run.json" "$work/site" >"$work/lanes" <<'PY' || fail "the timeline cannot be split"
import json, sys
document = json.load(open(sys.argv[1]))
events = document["traceEvents"]
names = {e["tid"]: e["args"]["name"] for e in events if e["ph"] == "M" and e["name"] == "thread_name"}
process = [e for e in events if e["ph"] == "M" and e["name"] == "process_name"]
for tid, name in sorted(names.items()):
    calls = [e for e in events if e["ph"] == "X" and e["tid"] == tid and e["cat"] == "call"]
    # The receivers' lanes: the host's and the posters' hold operations,
    # ticks of 1 µs that a viewer may not draw apart.
    if not calls or tid == 1 or name.startswith("poster thread "):
        continue
    lane = [e for e in events if e["tid"] == tid and e["ph"] in ("X", "M")]
    path = f"{sys.argv[2]}/lane{tid}.json"
    json.dump({"traceEvents": process + lane, "displayTimeUnit": "ms"}, open(path, "w"))
    # Slices that nest draw as one bar. The viewer fits the lane into the
    # picture's width: bars less than 2 pixels apart may run together, and
    # a group of them narrower than a pixel may not show, so a lane may show
    # from the groups apart and wide enough to the bars there are.
    bars = []
    for e in sorted((e for e in lane if e["ph"] == "X"), key=lambda e: e["ts"]):
        if bars and e["ts"] < bars[-1][1]:
            bars[-1][1] = max(bars[-1][1], e["ts"] + e["dur"])
        else:
            bars.append([e["ts"], e["ts"] + e["dur"]])
    start, span = bars[0][0], max(bars[-1][1] - bars[0][0], 1)
    scale = 1278.0 / span
    groups = []
    for begin, end in bars:
        if groups and (begin - groups[-1][1]) * scale < 2:
            groups[-1][1] = end
        else:
            groups.append([begin, end])
    least = max(1, sum(1 for begin, end in groups if (end - begin) * scale >= 1))
    print(f"{name}\tlane{tid}.json\t{len(calls)}\t{least}\t{len(bars)}")
PY
[ -s "$work/lanes" ] || fail "the timeline has no lane with a send or a delivery"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$work/site" && exec python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
server=$!
for _ in $(seq 50); do
    python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/index.html')" 2>/dev/null && break
    sleep 0.1
done

flags=(--headless --disable-gpu --no-first-run --disable-background-networking
       --user-data-dir="$work/profile" --virtual-time-budget=8000 --window-size=1280,700)
# Chromium's sandbox refuses to start as root; nowhere else is it left out.
[ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)
# How many bars the overview of a screenshot shows; -1 for a flat picture.
bars_drawn() {
    python3 - "$1" <<'PY'
import sys, zlib, struct
data = open(sys.argv[1], "rb").read()
pos, chunks = 8, b""
while pos < len(data):
    size, tag = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + size]
    if tag == b"IHDR":
        width, height, depth, kind = struct.unpack(">IIBB", body[:10])
    elif tag == b"IDAT":
        chunks += body
    pos += 12 + size
raw = zlib.decompress(chunks)
step = {2: 3, 6: 4}[kind]
stride = width * step

def rows():
    # PNG's per-row filters undone.
    previous = bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b = previous[i]
            c = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        yield line
        previous = line

# The overview above the flame chart, under its ruler, where slices are
# bars without text: runs of colour apart on white. The grid's grey lines
# are drawn over the bars and part none. A flat picture (a few colours in
# all) counts as nothing drawn.
colours, line = set(), None
for y, row in enumerate(rows()):
    if y == 100:
        line = row
    if y % 7 == 0:
        colours.update(bytes(row[x:x + 3]) for x in range(0, stride, step * 5))
runs, inside = 0, False
for x in range(width):
    r, g, b = line[x * step:x * step + 3]
    if max(r, g, b) - min(r, g, b) > 12:
        runs += not inside
        inside = True
    elif min(r, g, b) >= 250:
        inside = False
print(runs if len(colours) > 8 and runs else -1)
PY
}

checked=0
while IFS=$'\t' read -r name file calls least most; do
    url="http://127.0.0.1:$port/index.html#profileURL=http://127.0.0.1:$port/$file"
    "$browser" "${flags[@]}" --dump-dom "$url" >"$work/dom.html" 2>/dev/null \
        || fail "chromium could not load the viewer"
    # The title the viewer gives the profile: the process and the lane.
    grep -q "notify-host (pid 1), " "$work/dom.html" || fail "the viewer does not name the process"
    grep -qF "$name (tid " "$work/dom.html" || fail "the viewer does not name the lane \"$name\""
    # Under load the viewer may not have painted when the picture is taken:
    # a flat one is taken again, twice at most; one never drawn stays flat.
    for _ in 1 2 3; do
        "$browser" "${flags[@]}" --screenshot="$work/shot.png" "$url" >/dev/null 2>&1 \
            || fail "chromium took no screenshot"
        drawn=$(bars_drawn "$work/shot.png")
        [ "$drawn" = -1 ] || break
    done
    # KEEP_SHOTS=DIR keeps each lane's picture, for a look at a failure.
    [ -z "${KEEP_SHOTS:-}" ] || cp "$work/shot.png" "$KEEP_SHOTS/$file.png"
    [ "$drawn" != -1 ] || fail "the screenshot of \"$name\" is flat"
    [ "$drawn" -ge "$least" ] && [ "$drawn" -le "$most" ] \
        || fail "the viewer drew $drawn bars of \"$name\", the file has $most ($least apart in the picture; $calls calls)"
    echo "speedscope named \"$name\" and drew $drawn bars of its $calls calls ($least to $most expected)"
    checked=$((checked + 1))
    [ -z "$shot_out" ] || [ -f "$shot_out" ] || cp "$work/shot.png" "$shot_out"
done <"$work/lanes"
[ "$checked" -gt 0 ] || fail "no lane was checked"
