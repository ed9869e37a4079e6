#!/bin/sh
# zapaslon-cli unzip and test against archives made by Info-ZIP zip.
# Usage: unzip_test.sh CLI WORK_DIR FIXTURES
cli=$1 work=$2 fixtures=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v zip > /dev/null || fail "zip is not installed"
rm -rf "$work" && mkdir -p "$work/src/docs" || fail "work dir"
trap 'cd / && rm -rf "$work"' EXIT
cd "$work" || fail "cd"

seq 1 30000 > src/numbers.txt
printf 'hello\n' > src/docs/hello.txt
printf 'notes\n' > src/docs/notes.md
touch -d '2021-03-04 05:06:08' src/numbers.txt src/docs/hello.txt src/docs/notes.md
(cd src && zip -q -r -X ../plain.zip numbers.txt docs && zip -q -r -X -P secret ../locked.zip numbers.txt docs &&
  zip -q -0 -X ../stored.zip docs/hello.txt) ||
  fail "zip"

# Flat extraction into a named folder, dates kept.
"$cli" unzip plain.zip flat > out 2> err || fail "unzip exit $?: $(cat err)"
cmp -s flat/numbers.txt src/numbers.txt || fail "numbers.txt differs"
cmp -s flat/hello.txt src/docs/hello.txt || fail "hello.txt not flat"
[ -e flat/docs ] && fail "stored directory made without --use-stored-dirs"
[ "$(stat -c %Y flat/numbers.txt)" = "$(stat -c %Y src/numbers.txt)" ] || fail "date not kept"
grep -q "extracted .*/flat/numbers.txt" out || fail "no line per entry"

# Stored directories, a pattern, the current date.
"$cli" unzip plain.zip tree --use-stored-dirs --pattern '*.txt' --cur-date > /dev/null 2>&1 || fail "unzip tree"
cmp -s tree/docs/hello.txt src/docs/hello.txt || fail "stored dirs"
[ -e tree/docs/notes.md ] && fail "pattern not applied"
[ "$(stat -c %Y tree/numbers.txt)" -gt "$(stat -c %Y src/numbers.txt)" ] || fail "--cur-date kept the stored date"

# Default folder: the current one.
mkdir here && (cd here && "$cli" unzip ../plain.zip > /dev/null 2>&1) || fail "unzip into the current folder"
[ -f here/numbers.txt ] || fail "current folder not used"

# Passwords: wrong ones first, then the right one.
"$cli" unzip locked.zip dec --password nope --password secret > /dev/null 2> err || fail "password: $(cat err)"
cmp -s dec/numbers.txt src/numbers.txt || fail "decrypted content"
"$cli" unzip locked.zip nopw > /dev/null 2> err; rc=$?
[ $rc -eq 1 ] || fail "no password gave $rc"
grep -q "^error 26522: Password failed: .*/nopw/numbers.txt$" err || fail "26522 line: $(cat err)"

# test: decodes, writes nothing, reports a damaged entry.
"$cli" test plain.zip > out 2> err || fail "test exit $?: $(cat err)"
grep -q "^3 entries OK, 0 failures$" out || fail "test summary: $(cat out)"
"$cli" test locked.zip --password secret > /dev/null 2>&1 || fail "test with password"
python3 - stored.zip bad.zip <<'PY' || fail "python3"
import sys
data = bytearray(open(sys.argv[1], "rb").read())
i = data.find(b"docs/hello.txt") + len(b"docs/hello.txt")  # the local name; the stored data follows
data[i] ^= 0x20
open(sys.argv[2], "wb").write(data)
PY
"$cli" test bad.zip > out 2> err; rc=$?
[ $rc -eq 1 ] || fail "damaged archive gave $rc"
grep -q "^error 25117: File fails CRC check: .*hello.txt$" err || fail "25117 line: $(cat err)"
ls | grep -q '^hello.txt$' && fail "test wrote a file"

# Not an archive, no archive, bad options.
printf 'not a zip at all, just text' > text.zip
"$cli" unzip text.zip t2 > /dev/null 2> err; [ $? -eq 1 ] || fail "text file accepted"
grep -q "^error 25139: Invalid or unsupported archive type for this operation: text.zip$" err || fail "25139: $(cat err)"
"$cli" unzip > /dev/null 2>&1; [ $? -eq 2 ] || fail "no archive"
"$cli" test plain.zip --bogus > /dev/null 2>&1; [ $? -eq 2 ] || fail "unknown option"

# Methods the engine does not decode, and AES: one line naming the method,
# exit 1, an existing file of the entry's name untouched, nothing else made.
# A wrong password for traditional encryption says something else.
for case in "zip-bzip2.zip:25200: Unsupported compression method: BZip2 (method 12)" \
            "7z-deflate64.zip:25200: Unsupported compression method: Deflate64 (method 9)" \
            "7z-lzma.zip:25200: Unsupported compression method: LZMA (method 14)" \
            "7z-ppmd.zip:25200: Unsupported compression method: PPMd (method 98)" \
            "py-lzma.zip:25200: Unsupported compression method: LZMA (method 14)" \
            "7z-aes256.zip:25205: Unsupported encryption method: AES-256 (method 99), Deflate (method 8)" \
            "zip-zipcrypto.zip:26522: Password failed"; do
  file=${case%%:*} line=${case#*:}
  rm -rf m && mkdir m && printf 'older' > m/same.txt && cp -p m/same.txt m.ref
  "$cli" unzip "$fixtures/methods/$file" m --password wrong > out 2> err; rc=$?
  [ $rc -eq 1 ] || fail "$file gave $rc"
  [ "$(grep -c "^error $line: .*/m/same.txt$" err)" -eq 1 ] || fail "$file: $(cat err)"
  cmp -s m/same.txt m.ref || fail "$file changed same.txt"
  [ "$(ls -A m)" = "same.txt" ] || fail "$file left $(ls -A m)"
done
rm -rf m && "$cli" unzip "$fixtures/methods/7z-bzip2.zip" m > /dev/null 2>&1; [ -e m/same.txt ] && fail "file made"
"$cli" unzip "$fixtures/methods/zip-fz.zip" z64 > /dev/null 2> err || fail "zip -fz: $(cat err)"
cmp -s z64/same.txt "$fixtures/methods/same.txt" || fail "zip -fz content"
"$cli" unzip "$fixtures/methods/py-zip64.zip" z64 > /dev/null 2> err || fail "force_zip64: $(cat err)"
cmp -s z64/same.txt "$fixtures/methods/same.txt" || fail "force_zip64 content"
echo ok
