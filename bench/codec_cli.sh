#!/usr/bin/env bash
# Whole-process comparisons of the codecs, per input class of
# bench/bench_corpus.h (written by bench_deflate --write-classes):
#   zapaslon-cli zip --method deflate  beside  pigz -p 1 -6 (one thread)
#   zapaslon-cli test                  beside  libdeflate-gunzip -t
# The test pair reads the same raw Deflate stream: the entry our zip wrote,
# and a gzip file made of that entry's compressed bytes with a gzip header
# and trailer around them. The programs take turns (ours, theirs, ours, ...)
# for ROUNDS rounds (default 5); each figure is the child's CPU time (user +
# system), the ratio their time / ours per round, median [range]. Files go
# to a folder in /dev/shm when there is one, so that no disk is timed.
#
# Usage: bench/codec_cli.sh [ROUNDS]   (needs ZAPASLON_BUILD, set by bench/run,
#        or build/release; pigz and libdeflate-gunzip: scripts/install-deps --test)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZAPASLON_BUILD:-$PWD/build/release}
rounds=${1:-5}
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/codec_cli.sh [ROUNDS]" >&2; exit 2; }
cli="$build/cli/zapaslon-cli"
for tool in pigz libdeflate-gunzip python3; do
  command -v "$tool" > /dev/null || { echo "needs $tool (scripts/install-deps --test)" >&2; exit 2; }
done
[ -x "$cli" ] && [ -x "$build/bench/bench_deflate" ] || { echo "no release build in $build" >&2; exit 2; }
parent=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && parent=/dev/shm
work=$(mktemp -d "$parent/zapaslon-codec-cli.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/classes"
"$build/bench/bench_deflate" --write-classes "$work/classes" > /dev/null

python3 - "$cli" "$work" "$rounds" <<'PY'
import os, resource, statistics, struct, subprocess, sys, zlib

cli, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
classes = sorted(os.listdir(os.path.join(work, "classes")))

def cpu(argv, stdout=subprocess.DEVNULL, cwd=None):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    rc = subprocess.run(argv, stdout=stdout, stderr=subprocess.DEVNULL, cwd=cwd).returncode
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if rc != 0:
        sys.exit(f"{' '.join(argv)} failed with status {rc}")
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)

def spread(values):
    return f"{statistics.median(values):.2f}x [{min(values):.2f}-{max(values):.2f}]"

def entry_stream(zip_path):
    """The compressed bytes, CRC-32 and size of the archive's one entry."""
    data = open(zip_path, "rb").read()
    sig, _, flags, method, _, _, crc, csize, usize, nlen, xlen = struct.unpack("<IHHHHHIIIHH", data[:30])
    assert sig == 0x04034B50 and method == 8 and not (flags & 8), "one deflated entry with sizes up front"
    start = 30 + nlen + xlen
    return data[start:start + csize], crc, usize

print(f"whole process, child CPU time (user + system), {rounds} rounds interleaved; ratio = their time / ours")
print(f"{'class':<11} {'MB':>6} | {'zip s':>7} {'pigz s':>7} {'ours/pigz -p1 -6':<20} | "
      f"{'test s':>7} {'ldgunzip':>8} {'ours/libdeflate-gunzip -t':<26}")
for name in classes:
    src = os.path.join(work, "classes", name)
    mb = os.path.getsize(src) / 1e6
    archive = os.path.join(work, name + ".zip")
    zip_times, pigz_times = [], []
    for _ in range(rounds):
        if os.path.exists(archive):
            os.remove(archive)
        zip_times.append(cpu([cli, "zip", "--method", "deflate", archive, name], cwd=os.path.join(work, "classes")))
        with open(os.devnull, "wb") as null:
            pigz_times.append(cpu(["pigz", "-p", "1", "-6", "-c", src], stdout=null))
    stream, crc, size = entry_stream(archive)
    gz = os.path.join(work, name + ".gz")
    with open(gz, "wb") as f:
        f.write(b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03" + stream + struct.pack("<II", crc, size & 0xFFFFFFFF))
    assert crc == zlib.crc32(open(src, "rb").read()), "the entry's CRC-32 is the file's"
    test_times, ld_times = [], []
    for _ in range(rounds):
        test_times.append(cpu([cli, "test", archive]))
        ld_times.append(cpu(["libdeflate-gunzip", "-t", gz]))
    zr = [p / z for p, z in zip(pigz_times, zip_times)]
    tr = [l / t for l, t in zip(ld_times, test_times)]
    print(f"{name:<11} {mb:6.1f} | {statistics.median(zip_times):7.3f} {statistics.median(pigz_times):7.3f} "
          f"{spread(zr):<20} | {statistics.median(test_times):7.3f} {statistics.median(ld_times):8.3f} {spread(tr):<26}")
PY
