#!/usr/bin/env bash
# Adding a directory and restoring it, whole process against whole process:
#   zapaslon-cli add TREE           beside  zip -r -q -6 tree.zip TREE
#   zapaslon-cli apply (a full restore of the deleted tree)
#                                   beside  unzip -q tree.zip -d OUT
# The tree: 10 000 files of mixed sizes (log-uniform, 40 bytes to 400 KiB),
# about 200 MiB, half text and half binary (a quarter random, a quarter
# half-random), in 100 directories. Every restore is compared with the
# original tree (diff -r), the store files are tested by unzip -t.
#
# usage: bench/store.sh [ZAPASLON-CLI] [WORK-DIR]
#   default: build/release/cli/zapaslon-cli, a new folder in $TMPDIR
set -euo pipefail
cd "$(dirname "$0")/.."
CLI=$(realpath "${1:-${ZAPASLON_BUILD:-build/release}/cli/zapaslon-cli}")
WORK=${2:-$(mktemp -d "${TMPDIR:-/tmp}/zapaslon-bench-store-XXXXXX")}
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
text = " ".join(r.choice(words) for _ in range(400000)).encode()   # ~2.6 MiB of text
noise = r.randbytes(8 << 20)
sizes = [int(math.exp(r.uniform(math.log(40), math.log(400 << 10)))) for _ in range(10000)]
scale = (200 << 20) / sum(sizes)
for i, s in enumerate(sizes):
    s = max(1, int(s * scale))
    kind = i % 4
    if kind < 2:
        o = r.randrange(0, len(text) - s) if s < len(text) else 0
        data = (text * (s // len(text) + 1))[o:o + s]
    elif kind == 2:
        o = r.randrange(0, len(noise) - s)
        data = noise[o:o + s]
    else:
        o = r.randrange(0, len(noise) - s)
        data = bytes(a & b for a, b in zip(noise[o:o + s], (b"\xff\x00" * s)[:s]))
    d = os.path.join(root, f"d{i % 100:02d}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"f{i:05d}" + (".txt" if kind < 2 else ".bin")), "wb") as f:
        f.write(data)
PY
TOTAL=$(du -sb "$TREE" | cut -f1)
sync

# measure CMD...: runs CMD (output discarded) and prints its wall-clock and
# CPU (user + system) seconds.
measure() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
t = time.perf_counter()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
wall = time.perf_counter() - t
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{wall:.2f} {r.ru_utime + r.ru_stime:.2f}")
PY
}

export ZAPASLON_HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config"
mkdir -p "$ZAPASLON_HOME"
"$CLI" settings >/dev/null

# Adding.
read -r OURS_ADD OURS_ADD_CPU < <(measure "$CLI" add "$TREE")
read -r ZIP_ADD ZIP_ADD_CPU < <(cd "$WORK/src" && measure zip -r -q -6 "$WORK/tree.zip" Tree)
STORE=$(du -sb "$ZAPASLON_HOME/BackUp" | cut -f1)
ZIPSIZE=$(stat -c %s "$WORK/tree.zip")
BAD=0
while IFS= read -r -d '' z; do
  if [ "$(stat -c %s "$z")" -gt 150 ] && ! unzip -tqq "$z" >/dev/null 2>&1; then BAD=$((BAD + 1)); fi
done < <(find "$ZAPASLON_HOME/BackUp" -name '*.zbak' -print0)

# A full restore: the tree is gone, every file comes back from the store.
mv "$TREE" "$WORK/original"
read -r OURS_RESTORE OURS_RESTORE_CPU < <(measure "$CLI" apply)
read -r UNZIP_RESTORE UNZIP_RESTORE_CPU < <(measure unzip -q "$WORK/tree.zip" -d "$WORK/unzipped")
diff -r "$WORK/original" "$TREE" >/dev/null && OURS_OK=same || OURS_OK=DIFFERENT
diff -r "$WORK/original" "$WORK/unzipped/Tree" >/dev/null && PEER_OK=same || PEER_OK=DIFFERENT

ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
printf 'tree: %d files, %.1f MiB\n' 10000 "$(python3 -c "print($TOTAL / 1048576)")"
printf '%-34s %9s %9s %7s %9s %9s %7s\n' "operation" "ours s" "peer s" "ratio" "ours cpu" "peer cpu" "ratio"
row() {
  printf '%-34s %9s %9s %7s %9s %9s %7s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")" "$4" "$5" "$(ratio "$4" "$5")"
}
row "add  (zapaslon-cli / zip -r -6)" "$OURS_ADD" "$ZIP_ADD" "$OURS_ADD_CPU" "$ZIP_ADD_CPU"
row "restore (apply / unzip -q)" "$OURS_RESTORE" "$UNZIP_RESTORE" "$OURS_RESTORE_CPU" "$UNZIP_RESTORE_CPU"
printf '%-34s %9.1f %9.1f %7s\n' "size MiB (store / tree.zip)" "$(python3 -c "print($STORE / 1048576)")" \
  "$(python3 -c "print($ZIPSIZE / 1048576)")" "$(ratio "$STORE" "$ZIPSIZE")"
echo "round trip: ours $OURS_OK, peer $PEER_OK; store files failing unzip -t: $BAD"
[ "$OURS_OK" = same ] && [ "$PEER_OK" = same ] && [ "$BAD" -eq 0 ]
