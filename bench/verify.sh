#!/usr/bin/env bash
# Verifying a store, whole process against whole process:
#   zapaslon-cli verify             beside  unzip -tq STORE-FILE, once per store file
# The store: 10 000 files of mixed sizes (log-uniform, 40 bytes to 64 KiB,
# about 60 MiB), half text and half binary, in 100 directories, added by
# zapaslon-cli add. unzip runs over the same .zbak files one by one, as a
# user without a verify command would check them (plain copies, which unzip
# cannot test, are left out of its run: that only helps the anchor). The
# runs are interleaved (ours, unzip, ours on one thread, ours, ...). Most
# of unzip's time is starting some 8 000 processes, which is what checking
# the files one by one costs; the one-thread column (--jobs 1) shows ours
# without the other cores. The table gives wall-clock and CPU (user + system) seconds of each run and the median
# ratio of wall-clock times with its range. The machine may be shared with
# other work: the wall-clock figures move with it, the CPU times less.
#
# usage: bench/verify.sh [ZAPASLON-CLI] [ROUNDS] [WORK-DIR]
#   default: build/release/cli/zapaslon-cli, 3 rounds, a new folder in $TMPDIR
set -euo pipefail
cd "$(dirname "$0")/.."
CLI=$(realpath "${1:-${ZAPASLON_BUILD:-build/release}/cli/zapaslon-cli}")
ROUNDS=${2:-3}
WORK=${3:-$(mktemp -d "${TMPDIR:-/tmp}/zapaslon-bench-verify-XXXXXX")}
mkdir -p "$WORK"
WORK=$(realpath "$WORK")
trap 'rm -rf "$WORK"' EXIT

TREE="$WORK/src/Tree"
python3 - "$TREE" <<'PY'
import math, os, random, sys
root = sys.argv[1]
r = random.Random(20261219)
words = ("архив store файл копия data zapaslon backup каталог check restore 12345 "
         "the quick brown fox jumps over lazy dog\n").split(" ")
text = " ".join(r.choice(words) for _ in range(200000)).encode()
noise = r.randbytes(4 << 20)
for i in range(10000):
    s = int(math.exp(r.uniform(math.log(40), math.log(64 << 10))))
    if i % 2 == 0:
        o = r.randrange(0, len(text) - s)
        data = text[o:o + s]
    else:
        o = r.randrange(0, len(noise) - s)
        data = noise[o:o + s]
    d = os.path.join(root, f"d{i % 100:02d}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"f{i:05d}" + (".txt" if i % 2 == 0 else ".bin")), "wb") as f:
        f.write(data)
PY
export ZAPASLON_HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config"
mkdir -p "$ZAPASLON_HOME"
"$CLI" add -q "$TREE" >/dev/null
python3 - "$ZAPASLON_HOME/BackUp" "$WORK/zips.txt" <<'PY'
import os, sys
zips = []
for dirpath, _, filenames in os.walk(sys.argv[1]):
    for n in filenames:
        p = os.path.join(dirpath, n)
        if n.endswith(".zbak") and open(p, "rb").read(4) == b"PK\x03\x04":
            zips.append(p)
open(sys.argv[2], "w").write("\n".join(sorted(zips)) + "\n")
PY
ZIPS=$(wc -l < "$WORK/zips.txt")
FILES=$(find "$ZAPASLON_HOME/BackUp" -name '*.zbak' | wc -l)
sync

python3 - "$CLI" "$WORK/zips.txt" "$ROUNDS" "$FILES" "$ZIPS" <<'PY'
import os, resource, statistics, subprocess, sys, time
cli, zips, rounds, files, nzips = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
names = open(zips).read().split()

def timed(fn):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = time.perf_counter()
    ok = fn()
    wall = time.perf_counter() - t
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, ok

def ours(jobs=None):
    p = subprocess.run([cli, "verify"] + (["--jobs", str(jobs)] if jobs else []), stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL)
    return p.returncode == 0 and p.stdout.decode().strip().endswith("Архив цел...")

def anchor():
    ok = True
    for n in names:
        ok = subprocess.run(["unzip", "-tq", n], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0 and ok
    return ok

print(f"store: {files} store files ({nzips} ZIP archives, the rest plain copies); {os.cpu_count()} cores")
print(f"{'run':>4} {'ours wall':>10} {'ours cpu':>9} {'1 thread wall':>14} {'unzip wall':>11} {'unzip cpu':>10} "
      f"{'ratio':>7} {'1 thread':>9}")
ratios, cpu_ratios, single = [], [], []
for k in range(rounds):
    a = timed(ours)
    b = timed(anchor)
    c = timed(lambda: ours(1))
    if not (a[2] and b[2] and c[2]):
        sys.exit("a run found faults in a clean store")
    ratios.append(b[0] / a[0])
    cpu_ratios.append(b[1] / a[1])
    single.append(b[0] / c[0])
    print(f"{k + 1:>4} {a[0]:>10.2f} {a[1]:>9.2f} {c[0]:>14.2f} {b[0]:>11.2f} {b[1]:>10.2f} {ratios[-1]:>6.1f}x "
          f"{single[-1]:>8.1f}x")
print(f"wall-clock: zapaslon-cli verify is {statistics.median(ratios):.1f}x faster than unzip -tq per file "
      f"(median; range {min(ratios):.1f}x to {max(ratios):.1f}x over {rounds} interleaved rounds)")
print(f"one thread (--jobs 1): {statistics.median(single):.1f}x faster (median; range {min(single):.1f}x to "
      f"{max(single):.1f}x)")
print(f"CPU time:   {statistics.median(cpu_ratios):.1f}x less (median; range {min(cpu_ratios):.1f}x to "
      f"{max(cpu_ratios):.1f}x)")
PY
