#!/bin/sh
# zapaslon-cli zip, move, delete and list, checked with unzip and python3's
# zipfile. Usage: zip_test.sh CLI WORK_DIR
cli=$1 work=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work/src/sub" || fail "work dir"
trap 'cd / && rm -rf "$work"' EXIT
cd "$work" || fail "cd"

python3 - <<'EOF' || fail "making files"
import random
random.seed(3)
open("src/a.txt", "w").write("the quick brown fox jumps over the lazy dog\n" * 300)
open("src/b.bin", "wb").write(bytes(random.getrandbits(8) for _ in range(5000)))
open("src/sub/c.txt", "w").write("deeper " * 100)
open("src/empty", "w").close()
EOF

# zip: bare names by default, Deflate unless --method store.
"$cli" zip arc.zip src/a.txt src/b.bin src/empty || fail "zip exit"
unzip -tq arc.zip > /dev/null || fail "unzip -t"
[ "$(unzip -Z1 arc.zip | tr '\n' ' ')" = "a.txt b.bin empty " ] || fail "names: $(unzip -Z1 arc.zip)"
unzip -p arc.zip a.txt | cmp -s - src/a.txt || fail "a.txt content"

# --store-dirs --recurse: paths without the root, subdirectories searched.
"$cli" zip --store-dirs --recurse --method store tree.zip "$work/src/*.txt" || fail "recursive zip"
python3 - "$work" <<'EOF' || fail "tree names"
import sys, zipfile
root = sys.argv[1].lstrip("/")
z = zipfile.ZipFile("tree.zip")
names = sorted(i.filename for i in z.infolist())
assert names == [root + "/src/a.txt", root + "/src/sub/c.txt"], names
assert all(i.compress_type == 0 for i in z.infolist())
assert z.testzip() is None
EOF

# list: name, packed, unpacked, ratio, method, date-time, CRC-32.
"$cli" list arc.zip > list.out || fail "list exit"
python3 - <<'EOF' || fail "list output: $(cat list.out)"
import zipfile, zlib
rows = [l.rstrip("\n").split("\t") for l in open("list.out")]
z = zipfile.ZipFile("arc.zip")
assert [r[0] for r in rows] == [i.filename for i in z.infolist()], rows
for r, i in zip(rows, z.infolist()):
    assert int(r[1]) == i.compress_size and int(r[2]) == i.file_size, r
    assert r[3].endswith("%"), r
    assert r[4] == ("Stored" if i.compress_type == 0 else "DeflateN"), r
    assert r[5].count(":") == 2, r
    assert int(r[6], 16) == i.CRC, r
EOF

# list of ZIP64 archives (Python's force_zip64, zip -fz): every entry with
# its true sizes; an entry whose DOS date is out of range shows "-", not the
# previous entry's date.
python3 - <<'EOF' || fail "python3 zip64"
import zipfile
with zipfile.ZipFile("z64.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for n in range(3):
        zi = zipfile.ZipInfo("f%d.txt" % n, date_time=(2020, 1, 2, 3, 4, 6 + 2 * n))
        zi.compress_type = zipfile.ZIP_DEFLATED
        with z.open(zi, "w", force_zip64=True) as w:
            w.write(b"line %d\n" % n * (1000 * (n + 1)))
data = bytearray(open("z64.zip", "rb").read())
c = data.rfind(b"PK\x01\x02")                  # the last central header
data[c + 12:c + 16] = b"\0\0\0\0"              # its DOS date-time: 0 (month 0)
l = data.rfind(b"PK\x03\x04", 0, c)            # its local header
data[l + 10:l + 14] = b"\0\0\0\0"
open("z64.zip", "wb").write(data)
EOF
(cd src && zip -q -X -fz ../fz.zip a.txt b.bin sub/c.txt) || fail "zip -fz"
for a in z64.zip fz.zip; do
  "$cli" list $a > list.out || fail "list $a exit"
  python3 - $a <<'EOF' || fail "list $a: $(cat list.out)"
import sys, zipfile
rows = [l.rstrip("\n").split("\t") for l in open("list.out")]
z = zipfile.ZipFile(sys.argv[1])
assert [r[0] for r in rows] == [i.filename for i in z.infolist()], rows
for r, i in zip(rows, z.infolist()):
    assert int(r[1]) == i.compress_size and int(r[2]) == i.file_size and int(r[6], 16) == i.CRC, r
if sys.argv[1] == "z64.zip":
    assert [r[5] for r in rows][2] == "-" and rows[0][5].endswith("03:04:06") and rows[1][5].endswith("03:04:08"), rows
EOF
done
"$cli" list src/a.txt > list.out 2> err; rc=$?
[ $rc -eq 1 ] || fail "list of a text file gave $rc"
grep -q "^error 25202: Unknown file type: src/a.txt$" err || fail "list of a text file: $(cat err)"
[ -s list.out ] && fail "list of a text file printed entries"

# Names in Cyrillic, Greek and CJK (one of 250 bytes), zipped by us with the
# UTF-8 flag: Python's zipfile, unzip, 7-Zip and bsdtar extract them under
# the right names.
python3 - <<'EOF' || fail "making the UTF-8 tree"
import os
for d, f, text in (("Документы", "отчёт.txt", "один\n"), ("Ελληνικά", "αρχείο.txt", "ένα\n"),
                   ("文件", "数据.txt", "一\n"), (".", "Я" * 124 + ".t", "long\n")):
    os.makedirs(os.path.join("utf", d), exist_ok=True)
    open(os.path.join("utf", d, f), "w", encoding="utf-8").write(text)
assert len(("Я" * 124 + ".t").encode()) == 250
EOF
(cd utf && "$cli" zip --store-dirs --recurse ../utf.zip '*') > /dev/null || fail "zip of the UTF-8 tree"
for tool in python unzip 7zz bsdtar; do
  rm -rf "x_$tool" && mkdir "x_$tool"
  case $tool in
    python) python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' utf.zip x_python ;;
    unzip) unzip -q utf.zip -d x_unzip ;;
    7zz) 7zz x -ox_7zz utf.zip > /dev/null ;;
    bsdtar) bsdtar -xf utf.zip -C x_bsdtar ;;
  esac || fail "$tool could not extract utf.zip"
  python3 - "x_$tool" "$work/utf" <<'EOF' || fail "$tool: wrong names"
import os, sys
def tree(root):
    return {os.path.relpath(os.path.join(d, f), root): open(os.path.join(d, f), "rb").read()
            for d, _, fs in os.walk(root) for f in fs}
src = tree(sys.argv[2])
got = tree(os.path.join(sys.argv[1], sys.argv[2].lstrip("/")))
assert got == src, (sorted(got), sorted(src))
EOF
done
python3 -c 'import sys, zipfile; assert all(i.flag_bits & 0x800 for i in zipfile.ZipFile(sys.argv[1]).infolist())' utf.zip ||
  fail "UTF-8 flag not set"

# Errors: "error CODE: MESSAGE: FN" on stderr, exit 1, archive untouched.
cp arc.zip before.zip
"$cli" zip arc.zip src/missing.txt 2> err; rc=$?
[ $rc -eq 1 ] || fail "missing file gave $rc"
grep -q "^error 26999: Nothing to do: arc.zip$" err || fail "26999 text: $(cat err)"
cmp -s arc.zip before.zip || fail "archive changed by a failed run"
chmod 444 arc.zip
"$cli" zip arc.zip src/sub/c.txt 2> err; rc=$?
[ $rc -eq 1 ] || fail "read-only archive gave $rc"
grep -q "^error 25114: Error writing to file: arc.zip$" err || fail "25114 text: $(cat err)"
chmod 644 arc.zip
"$cli" zip --method lzma arc.zip src/a.txt 2> /dev/null; [ $? -eq 2 ] || fail "bad method accepted"
"$cli" zip arc.zip 2> /dev/null; [ $? -eq 2 ] || fail "missing FILESPEC accepted"

# move: the sources that went in are deleted.
cp src/a.txt m1.txt && cp src/b.bin m2.bin
"$cli" move marc.zip m1.txt m2.bin || fail "move exit"
[ -e m1.txt ] || [ -e m2.bin ] && fail "move left a source"
unzip -p marc.zip m2.bin | cmp -s - src/b.bin || fail "moved content"

# delete: matching entries go; deleting every entry deletes the archive.
"$cli" delete arc.zip "*.txt" || fail "delete exit"
[ "$(unzip -Z1 arc.zip | tr '\n' ' ')" = "b.bin empty " ] || fail "after delete: $(unzip -Z1 arc.zip)"
"$cli" delete arc.zip "*" > out || fail "delete all exit"
[ -e arc.zip ] && fail "empty archive kept"
"$cli" delete arc.zip "*" 2> err; [ $? -eq 1 ] || fail "delete from nothing"
grep -q "^error 26999: " err || fail "delete from nothing: $(cat err)"

echo ok
