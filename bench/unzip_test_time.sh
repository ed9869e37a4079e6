#!/usr/bin/env bash
# Whole-process time of `zapaslon-cli test` beside Info-ZIP's `unzip -t`
# on the same archives in the same run: every legacy archive (Shrink,
# Reduce, Implode; unzip 6.0 cannot decode Reduce, so its column says so)
# and one large archive made here by zip -6 from about 200 MB of text and
# incompressible bytes. Each figure is the best of three runs. Both
# programs must pass the large archive, and ours every legacy one.
#
# Usage: bench/unzip_test_time.sh [ZAPASLON_CLI]  (default: build/release/cli/zapaslon-cli)
set -euo pipefail
cd "$(dirname "$0")/.."
cli=$(realpath "${1:-build/release/cli/zapaslon-cli}")
legacy=tests/fixtures/legacy
command -v unzip > /dev/null && command -v zip > /dev/null || { echo "needs zip and unzip" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints "MS STATUS": the best wall time of three runs of "$@" in
# milliseconds and the exit status of the last run.
best_ms() {
  local best=-1 t0 t1 ms rc
  for _ in 1 2 3; do
    t0=$(date +%s%N)
    set +e; "$@" > /dev/null 2>&1; rc=$?; set -e
    t1=$(date +%s%N)
    ms=$(( (t1 - t0) / 1000000 ))
    if (( best < 0 || ms < best )); then best=$ms; fi
  done
  echo "$best $rc"
}

# One line of the table; sets theirs_rc.
row() {  # name archive
  local ours ours_rc theirs
  read -r ours ours_rc < <(best_ms "$cli" test "$2")
  read -r theirs theirs_rc < <(best_ms unzip -tqq "$2")
  printf '%-50s %10s %10s  %-6s %-6s\n' "$1" "$ours" "$theirs" \
    "$([ "$ours_rc" = 0 ] && echo ok || echo FAIL)" "$([ "$theirs_rc" = 0 ] && echo ok || echo fail)"
  [ "$ours_rc" = 0 ] || failures=$((failures + 1))
}

echo "making the large archive..."
python3 - "$work/big" <<'PY'
import os, random, sys
os.makedirs(sys.argv[1], exist_ok=True)
random.seed(1)
words = "the quick brown fox jumps over the lazy dog while archives keep their bytes".split()
with open(os.path.join(sys.argv[1], "text.txt"), "w") as f:
    for i in range(1_800_000):
        f.write(" ".join(random.choice(words) for _ in range(12)) + f" {i}\n")
with open(os.path.join(sys.argv[1], "noise.bin"), "wb") as f:
    f.write(os.urandom(64 << 20))
PY
(cd "$work/big" && zip -q -6 -X ../big.zip text.txt noise.bin)
size_mb=$(( $(stat -c %s "$work/big.zip") >> 20 ))

failures=0
printf '%-50s %10s %10s  %-6s %-6s\n' "archive" "ours ms" "unzip ms" "ours" "unzip"
row "large: zip -6, ${size_mb} MiB" "$work/big.zip"
[ "$theirs_rc" = 0 ] || { echo "unzip -t failed on the large archive" >&2; failures=$((failures + 1)); }
for f in "$legacy"/*.zip "$legacy"/*.ZIP; do
  [ -f "$f" ] || continue
  row "$(basename "$f")" "$f"
done
[ "$failures" = 0 ] || { echo "$failures failures" >&2; exit 1; }
