#!/bin/sh
# zapaslon-cli crc against python3's zlib.crc32, plus its argument and
# file errors. Usage: crc_test.sh CLI FIXTURE_DIR WORK_DIR
cli=$1 fixtures=$2 work=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$work" || fail "work dir"
trap 'cd / && rm -rf "$work"' EXIT

printf 123456789 > "$work/digits" && : > "$work/empty"
[ "$("$cli" crc "$work/digits")" = cbf43926 ] || fail "check value"
[ "$("$cli" crc "$work/empty")" = 00000000 ] || fail "empty file"
for f in "$fixtures/sample.zip" "$work/digits"; do
  want=$(python3 -c 'import sys,zlib; print("%08x" % zlib.crc32(open(sys.argv[1],"rb").read()))' "$f")
  [ "$("$cli" crc "$f")" = "$want" ] || fail "differs from zlib on $f"
done

"$cli" crc > /dev/null 2> "$work/err"; rc=$?
[ $rc -eq 2 ] || fail "no argument gave $rc"
grep -q "usage: zapaslon-cli crc FILE" "$work/err" || fail "no usage text"
"$cli" crc a b > /dev/null 2>&1; [ $? -eq 2 ] || fail "two arguments"

"$cli" crc "$work/missing-file" > "$work/out" 2> "$work/err"; rc=$?
[ $rc -eq 1 ] || fail "missing file gave $rc"
grep -q "missing-file" "$work/err" || fail "message does not name the file"
[ -s "$work/out" ] && fail "printed a value for a missing file"
echo ok
