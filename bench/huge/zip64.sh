#!/usr/bin/env bash
# Files of every size through zapaslon-cli, judged by the peers. Minutes of
# work and about 25 GB of disk at its peak, so it does not run in CI or in
# bench/run: run it by hand after building the release preset.
#
#   bash bench/huge/zip64.sh [SECTION...]  SECTION: ours peers store many (default: all)
#
# ours   a 5 GiB sparse file and a 4.5 GiB file of mixed content (random,
#        text and zero stretches) stored by `zapaslon-cli zip`; the archive
#        passes `unzip -t`, `7zz t` and Python's testzip(), and
#        `zapaslon-cli unzip` gives both files back byte for byte;
# peers  the same two files in archives of `7zz a -tzip`, `zip -fz` and
#        Python's zipfile with force_zip64, each extracted by
#        `zapaslon-cli unzip` and compared byte for byte;
# store  both files added to a store, changed and replaced, deleted and
#        restored, restored to another place, each store file judged by
#        unzip -t and 7zz t;
# many   70 000 files stored by `zapaslon-cli zip --recurse`, judged by the
#        same three peers and extracted again.
#
# The work folder is ${ZAPASLON_BENCH_DIR:-/tmp}/zapaslon-zip64.*, removed
# at the end. Each step prints its wall time; the machine may be shared.
set -uo pipefail
cd "$(dirname "$0")/../.."
build=${ZAPASLON_BUILD:-$PWD/build/release}
cli=$build/cli/zapaslon-cli
[[ -x $cli ]] || { echo "no $cli: cmake --preset release && cmake --build --preset release" >&2; exit 2; }
work=$(mktemp -d "${ZAPASLON_BENCH_DIR:-/tmp}/zapaslon-zip64.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
step() {  # step NAME COMMAND...: runs it, prints its time, counts a failure
  local name=$1; shift
  local t0=$(date +%s.%N)
  "$@" > "$work/step.out" 2>&1; local rc=$?
  printf '%-58s %7.1f s  %s\n' "$name" "$(echo "$(date +%s.%N) - $t0" | bc)" "$([[ $rc -eq 0 ]] && echo ok || echo "FAILED ($rc)")"
  [[ $rc -eq 0 ]] || { failures=$((failures + 1)); tail -5 "$work/step.out"; }
  return $rc
}
pytest_zip() { python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); bad = z.testzip(); sys.exit(bad is not None)' "$1"; }
same() { cmp "$1" "$2"; }

make_inputs() {
  mkdir -p "$work/src"
  truncate -s 5G "$work/src/sparse5g.bin"
  # 4.5 GiB: 1 MiB blocks, in turn random bytes (from a 64 MiB pool, so
  # nothing repeats inside Deflate's window), text, and zeros.
  python3 - "$work/src/mixed.bin" <<'EOF'
import os, random, sys
random.seed(11)
pool = os.urandom(64 << 20)
words = b"lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor ".split()
text = b" ".join(random.choice(words) for _ in range(300000))[: 1 << 20]
zeros = bytes(1 << 20)
with open(sys.argv[1], "wb") as f:
    for i in range(4608):
        kind = i % 3
        if kind == 0:
            at = random.randrange(0, len(pool) - (1 << 20))
            f.write(pool[at:at + (1 << 20)])
        elif kind == 1:
            f.write(text)
        else:
            f.write(zeros)
EOF
  touch -d '2024-02-03 04:05:07' "$work/src/sparse5g.bin" "$work/src/mixed.bin"
}

part_ours() {
  echo "-- ours: zapaslon-cli zip, judged by the peers"
  step "zapaslon-cli zip (5 GiB sparse + 4.5 GiB mixed)" "$cli" zip "$work/ours.zip" "$work/src/sparse5g.bin" "$work/src/mixed.bin"
  ls -l "$work/ours.zip" | awk '{print "  archive bytes: " $5}'
  step "unzip -t" unzip -tqq "$work/ours.zip"
  step "7zz t" 7zz t "$work/ours.zip"
  step "python testzip()" pytest_zip "$work/ours.zip"
  step "zapaslon-cli list" "$cli" list "$work/ours.zip" && cat "$work/step.out" | sed 's/^/  /'
  step "zapaslon-cli unzip" "$cli" unzip "$work/ours.zip" "$work/x"
  step "  sparse5g.bin byte for byte" same "$work/x/sparse5g.bin" "$work/src/sparse5g.bin"
  step "  mixed.bin byte for byte" same "$work/x/mixed.bin" "$work/src/mixed.bin"
  [[ $(stat -c %Y "$work/x/mixed.bin") == $(stat -c %Y "$work/src/mixed.bin") ]] || fail "mixed.bin: modification second"
  rm -rf "$work/x" "$work/ours.zip"
}

part_peers() {
  echo "-- peers' ZIP64 archives extracted by zapaslon-cli unzip"
  local a
  step "7zz a -tzip" 7zz a -tzip -mx1 "$work/7z.zip" "$work/src/sparse5g.bin" "$work/src/mixed.bin"
  step "zip -fz" sh -c "cd '$work/src' && zip -q -1 -fz '$work/fz.zip' sparse5g.bin mixed.bin"
  step "python zipfile force_zip64" python3 - "$work" <<'EOF'
import shutil, sys, zipfile
w = sys.argv[1]
with zipfile.ZipFile(w + "/py.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for name in ("sparse5g.bin", "mixed.bin"):
        with open(w + "/src/" + name, "rb") as src, z.open(name, "w", force_zip64=True) as dst:
            shutil.copyfileobj(src, dst, 1 << 20)
EOF
  for a in 7z fz py; do
    step "zapaslon-cli unzip $a.zip" "$cli" unzip "$work/$a.zip" "$work/x"
    step "  sparse5g.bin byte for byte" same "$work/x/sparse5g.bin" "$work/src/sparse5g.bin"
    step "  mixed.bin byte for byte" same "$work/x/mixed.bin" "$work/src/mixed.bin"
    rm -rf "$work/x" "$work/$a.zip"
  done
}

part_store() {
  echo "-- the store: add, change and replace, delete and restore"
  local home=$work/home docs=$work/Docs
  export ZAPASLON_HOME=$home XDG_CONFIG_HOME=$work/config
  mkdir -p "$home" "$docs"
  mv "$work/src/sparse5g.bin" "$work/src/mixed.bin" "$docs/"
  local zs=$home/BackUp/Docs/Root_$docs/sparse5g.bin.zbak zm=$home/BackUp/Docs/Root_$docs/mixed.bin.zbak
  step "add (both files)" "$cli" add "$docs"
  step "  unzip -t, 7zz t of both store files" sh -c "unzip -tqq '$zs' && unzip -tqq '$zm' && 7zz t '$zs' && 7zz t '$zm'"
  step "  check: no changes" sh -c "'$cli' check | grep -q '^Изменений нет'"
  printf 'appended\n' >> "$docs/mixed.bin"
  step "apply (replace the changed mixed.bin)" "$cli" apply
  step "  7zz t, content of the new store file" sh -c "7zz t '$zm' && unzip -p '$zm' | cmp - '$docs/mixed.bin'"
  cp -p --sparse=always "$docs/sparse5g.bin" "$work/sparse.ref"
  rm "$docs/sparse5g.bin"
  step "apply (restore the deleted sparse5g.bin)" "$cli" apply
  step "  sparse5g.bin byte for byte" same "$docs/sparse5g.bin" "$work/sparse.ref"
  [[ $(stat -c %Y "$docs/sparse5g.bin") == $(stat -c %Y "$work/sparse.ref") ]] || fail "restored sparse5g.bin: modification second"
  step "restore mixed.bin elsewhere" "$cli" restore "$zm" "$work/elsewhere.bin"
  step "  byte for byte" same "$work/elsewhere.bin" "$docs/mixed.bin"
  rm -f "$work/elsewhere.bin" "$work/sparse.ref"
  mv "$docs/sparse5g.bin" "$docs/mixed.bin" "$work/src/"
  rm -rf "$home" "$docs"
  unset ZAPASLON_HOME XDG_CONFIG_HOME
}

part_many() {
  echo "-- 70 000 entries"
  python3 - "$work/many" <<'EOF'
import os, sys
root = sys.argv[1]
for d in range(70):
    os.makedirs(f"{root}/d{d:02}", exist_ok=True)
    for f in range(1000):
        with open(f"{root}/d{d:02}/f{f:04}.txt", "w") as out:
            out.write(f"file {d}/{f}\n" * (1 + f % 7))
EOF
  step "zapaslon-cli zip --store-dirs --recurse (70 000 files)" sh -c "cd '$work' && '$cli' zip --store-dirs --recurse '$work/many.zip' 'many/*'"
  step "unzip -t" unzip -tqq "$work/many.zip"
  step "7zz t" 7zz t "$work/many.zip"
  step "python testzip()" pytest_zip "$work/many.zip"
  step "  70 000 names" sh -c "[ \"\$(unzip -Z1 '$work/many.zip' | wc -l)\" -eq 70000 ]"
  step "zapaslon-cli unzip --use-stored-dirs" "$cli" unzip "$work/many.zip" "$work/x" --use-stored-dirs
  step "  every file byte for byte" sh -c "cd '$work' && diff -r many \"x/\$(echo '$work' | sed 's|^/||')/many\""
  rm -rf "$work/x" "$work/many" "$work/many.zip"
}

parts=("$@")
[[ ${#parts[@]} -gt 0 ]] || parts=(ours peers store many)
case " ${parts[*]} " in *" ours "*|*" peers "*|*" store "*) step "making the two inputs" make_inputs ;; esac
for p in "${parts[@]}"; do "part_$p"; done
echo "failures: $failures"
[[ $failures -eq 0 ]]
