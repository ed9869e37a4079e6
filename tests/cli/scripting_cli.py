#!/usr/bin/env python3
"""zapaslon-cli as scripts use it: --help of every command, --version, the
exit statuses, the JSON documents, the numbered check records that
apply --set takes, the dry run, the restore of whole folders, and the
progress line (on a terminal only). Real trees in temporary folders, the
store under ZAPASLON_HOME, the settings under XDG_CONFIG_HOME.

usage: scripting_cli.py PATH-TO-ZAPASLON-CLI [FILES-FOR-THE-LINE-COUNT]
"""
import hashlib
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import zlib

CLI = sys.argv[1]
MANY = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
failures = []
CREATED, DELETED, CHANGED = " : создан!", " : удален!", " : изменен!"


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def run(env, *args, status=0, stdin=None):
    p = subprocess.run([CLI, *args], env=env, capture_output=True, stdin=stdin)
    check(p.returncode == status, f"{args}: exit {p.returncode}, expected {status}; stderr {p.stderr.decode()!r}")
    return p.stdout.decode("utf-8", "surrogateescape"), p.stderr.decode("utf-8", "surrogateescape")


def run_json(env, *args, status=0):
    out, _ = run(env, *args, status=status)
    try:
        return json.loads(out)
    except ValueError:
        check(False, f"{args}: not one JSON document: {out!r}")
        return {}


def write(path, data, mtime=None, mode=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)
    if mtime is not None:
        os.utime(path, (mtime, mtime))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot(*roots):
    """Every path below the roots with its type, mode, size, mtime and content digest
    (the journal and the lock file in the store root, which every operation touches, left out)."""
    out = {}
    for root in roots:
        for dirpath, dirnames, filenames in os.walk(root):
            for n in dirnames + filenames:
                p = os.path.join(dirpath, n)
                if os.path.basename(dirpath) == "BackUp" and n in ("Journal.txt", "Journal.old.txt", "BackUp.lock"):
                    continue
                st = os.lstat(p)
                digest = hashlib.sha256(read(p)).hexdigest() if stat.S_ISREG(st.st_mode) else None
                out[p] = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), st.st_size, st.st_mtime_ns, digest)
    return out


def records(out):
    """The numbered lines of a change list: [(number, text)], and the lines above them."""
    numbered, above = [], []
    for line in out.splitlines():
        m = re.match(r"^\s*(\d+)  (.*)$", line)
        if m:
            numbered.append((int(m.group(1)), m.group(2)))
        else:
            check(not numbered, f"an unnumbered line below the records: {line!r}")
            above.append(line)
    return numbered, above


def same_tree(source, target, what):
    """diff -r finds nothing, and every file has the source's mode and mtime (seconds)."""
    d = subprocess.run(["diff", "-r", source, target], capture_output=True)
    check(d.returncode == 0, f"{what}: diff -r {source} {target}: {d.stdout.decode(errors='replace')}")
    for dirpath, _, filenames in os.walk(source):
        for n in filenames:
            s = os.path.join(dirpath, n)
            t = os.path.join(target, os.path.relpath(s, source))
            if not os.path.isfile(t):
                continue  # diff has said so
            ss, ts = os.stat(s), os.stat(t)
            check(stat.S_IMODE(ss.st_mode) == stat.S_IMODE(ts.st_mode),
                  f"{what}: mode of {t}: {oct(ts.st_mode)} for {oct(ss.st_mode)}")
            check(int(ss.st_mtime) == int(ts.st_mtime), f"{what}: date of {t}: {ts.st_mtime} for {ss.st_mtime}")


with tempfile.TemporaryDirectory(prefix="zapaslon-cli-scripting-") as tmp:
    home = os.path.join(tmp, "home")
    os.makedirs(home)
    env = dict(os.environ, ZAPASLON_HOME=home, XDG_CONFIG_HOME=os.path.join(tmp, "config"),
               TZ=os.environ.get("TZ", "UTC"))

    # ---- --version, --help of every command, usage errors ----
    out, err = run(env, "--version")
    check(re.fullmatch(r"zapaslon-cli \d+\.\d+\.\d+\n", out) is not None and err == "", f"--version: {out!r}")
    out, _ = run(env, "--help")
    names = re.findall(r"^  (\S+)", out.split("commands:\n", 1)[-1].split("\n\n", 1)[0], re.M)
    expected = {"add", "apply", "check", "dirs", "remove-dir", "restore", "settings",
                "zip", "move", "delete", "list", "unzip", "test", "type", "crc"}
    check(expected <= set(names), f"--help lists every command: {names}")
    # An invocation of each command that is wrong in its arguments.
    bad = {"list": [], "crc": [], "unzip": [], "test": [], "zip": ["--no-such-option", "a.zip", "b"],
           "move": ["a.zip"], "delete": ["a.zip"], "type": [], "remove-dir": [],
           "settings": ["NoSuchName=1"], "add": [], "restore": ["only-one"]}
    for name in names:
        out, err = run(env, name, "--help")
        check(out.startswith(f"usage: zapaslon-cli {name}") and "\nexit status:\n" in out and err == "",
              f"{name} --help: usage and exit statuses on stdout: {out!r} {err!r}")
        check(run(env, "help", name)[0] == out, f"help {name} gives the same text")
        args = bad.get(name, ["--no-such-option"])
        out, err = run(env, name, *args, status=2)
        check(f"usage: zapaslon-cli {name}" in err and out == "", f"{name} {args}: usage on stderr: {err!r} {out!r}")
    check("visible to other users" in run(env, "unzip", "--help")[0].replace("\n", " ").replace(
        "Other users see it in the process list", "visible to other users"), "--password says who sees it")
    run(env, "no-such-command", status=2)
    run(env, status=2)
    check(not os.listdir(home), f"help and usage errors touch no store: {os.listdir(home)}")

    # ---- settings without arguments only print ----
    out, _ = run(env, "settings")
    check(not os.path.exists(os.path.join(tmp, "config")), "settings without arguments writes nothing")
    doc = run_json(env, "settings", "--json")
    check(doc.get("AutoRun") == 1 and doc.get("MainLeft") == 228 and doc.get("Jobs") == 0 and
          doc.get("StoreFolder") == "" and doc.get("Exclude") == "" and len(doc) == 19, f"settings --json: {doc}")

    # ---- A tree to store, and one directory that is not there ----
    t0 = time.mktime((2021, 4, 5, 6, 7, 8, 0, 0, -1))
    src = os.path.join(tmp, "src", "Docs")
    files = {
        "small.txt": (b"tiny", 0o644), "exactly150.bin": (bytes(range(150)), 0o600),
        "large.txt": (b"line of text\n" * 800, 0o644), "empty": (b"", 0o644),
        "run.sh": (b"#!/bin/sh\necho hi\n" * 20, 0o755), "sub/readonly.txt": (b"read only " * 50, 0o444),
        "sub/deeper/data.bin": (os.urandom(5000), 0o640), "sub/файл.txt": ("текст ".encode() * 40, 0o644),
        "other/x.txt": (b"x" * 300, 0o644),
    }
    for name, (data, mode) in files.items():
        write(os.path.join(src, name), data, t0, mode)
    os.makedirs(os.path.join(src, "sub", "emptydir"))

    doc = run_json(env, "add", "--json", src)
    check(doc.get("command") == "add" and doc.get("directory") == src and doc.get("outcome") == "done"
          and doc.get("failed") == 0 and doc.get("exit_status") == 0, f"add --json: {doc}")
    check(doc.get("changes", {}).get("records") == [], f"add --json: the closing check is empty: {doc}")
    out, err = run(env, "check")
    check(records(out) == ([], ["Изменений нет..."]), f"check of a stored tree: {out!r}")
    # A name that is not UTF-8 comes back byte for byte through JSON.
    odd = os.fsencode(src) + b"/odd\xff\xfename.txt"
    with open(odd, "wb") as f:
        f.write(b"odd")
    doc = run_json(env, "check", "--json", status=1)
    check([os.fsencode(r["path"]) for r in doc.get("records", [])] == [odd] and doc["records"][0]["kind"] == "created",
          f"check --json: a name that is not UTF-8: {doc}")
    os.remove(odd)
    doc = run_json(env, "dirs", "--json")
    dirs = doc.get("directories", [])
    check([d.get("path") for d in dirs] == [src] and dirs[0].get("catalogue", "").endswith("/Root_/BackUp.bak"),
          f"dirs --json: {doc}")
    run(env, "add", os.path.join(tmp, "no-such-dir"), status=2)

    # ---- restore of the registered directory, a subfolder, a store folder ----
    whole = os.path.join(tmp, "restored", "whole")
    doc = run_json(env, "restore", "--json", src, whole)
    check(doc.get("form") == "tree" and doc.get("restored") == len(files) and doc.get("skipped") == 0
          and doc.get("failed") == 0, f"restore --json of the directory: {doc}")
    entry = next((f for f in doc.get("files", []) if f.get("path") == os.path.join(src, "sub", "файл.txt")), {})
    check(entry.get("outcome") == "restored" and entry.get("target") == os.path.join(whole, "sub", "файл.txt")
          and entry.get("store_file", "").endswith("/sub/файл.txt.zbak") and entry.get("reason") is None,
          f"restore --json: one file's fields: {entry}")
    same_tree(src, whole, "the registered directory")
    part = os.path.join(tmp, "restored", "part")
    out, err = run(env, "restore", "--jobs", "1", os.path.join(src, "sub"), part)
    check(out == "" and "restored 3, skipped 0, failed 0 of 3 files" in err, f"restore of a subfolder: {err!r}")
    same_tree(os.path.join(src, "sub"), part, "a subfolder")
    mirror = os.path.join(home, "BackUp", "Docs", "Root_") + os.path.join(src, "sub", "deeper")
    via_store = os.path.join(tmp, "restored", "via-store")
    run(env, "restore", mirror, via_store)
    same_tree(os.path.join(src, "sub", "deeper"), via_store, "a folder of the store")
    single = os.path.join(tmp, "restored", "single")
    run(env, "restore", os.path.join(src, "run.sh"), single)
    check(os.listdir(single) == ["run.sh"] and read(os.path.join(single, "run.sh")) == files["run.sh"][0]
          and stat.S_IMODE(os.stat(os.path.join(single, "run.sh")).st_mode) == 0o755, "one file by its source path")
    run(env, "restore", os.path.join(tmp, "src"), os.path.join(tmp, "restored", "nothing"), status=2)
    run(env, "restore", os.path.join(tmp, "src", "Docs", "no-such"), os.path.join(tmp, "restored", "n2"), status=2)
    check(not os.path.exists(os.path.join(tmp, "restored", "nothing")), "a refused restore makes no target")

    # Into a target that holds files: nothing replaced without --overwrite.
    busy = os.path.join(tmp, "restored", "busy")
    write(os.path.join(busy, "small.txt"), b"mine")
    write(os.path.join(busy, "sub", "readonly.txt"), b"mine too")
    write(os.path.join(busy, "extra.txt"), b"not in the store")
    os.makedirs(os.path.join(busy, "large.txt"))  # a folder where a file goes
    out, err = run(env, "restore", src, busy, status=1)
    for name in ("small.txt", "sub/readonly.txt"):
        check(f"skipped {os.path.join(busy, name)}: a file is already there" in err, f"skip of {name} named: {err!r}")
    check(f"failed {os.path.join(busy, 'large.txt')}: a folder is in the way" in err, f"folder in the way: {err!r}")
    check(read(os.path.join(busy, "small.txt")) == b"mine" and read(os.path.join(busy, "sub", "readonly.txt")) ==
          b"mine too", "existing files are untouched")
    check(read(os.path.join(busy, "run.sh")) == files["run.sh"][0], "the other files are restored")
    doc = run_json(env, "restore", "--json", src, busy, status=1)
    outcomes = {os.path.relpath(f["target"], busy): (f["outcome"], f["reason"]) for f in doc.get("files", [])}
    check(outcomes.get("small.txt") == ("skipped", "exists") and outcomes.get("large.txt") ==
          ("failed", "target_is_folder"), f"restore --json outcomes: {outcomes}")
    os.rmdir(os.path.join(busy, "large.txt"))
    run(env, "restore", "--overwrite", src, busy)
    os.remove(os.path.join(busy, "extra.txt"))
    same_tree(src, busy, "restored with --overwrite")
    # A hand-edited catalogue line that climbs out of the folder restores nothing.
    catalogue = os.path.join(home, "BackUp", "Docs", "Root_", "BackUp.bak")
    kept = read(catalogue)
    escape = os.path.join(src, "sub", "..", "..", "escaped.txt")
    escape_zbak = os.path.join(home, "BackUp", "Docs", "Root_") + escape + ".zbak"
    write(escape_zbak, b"out")
    write(catalogue, kept + f"{escape}=1\r\n".encode())
    out, err = run(env, "restore", os.path.join(src, "sub"), os.path.join(tmp, "restored", "climb"), status=1)
    check(f"failed {escape}: its catalogue line names no path below" in err, f"the climbing line is named: {err!r}")
    check(not os.path.exists(os.path.join(tmp, "escaped.txt")), "nothing written outside the target")
    write(catalogue, kept)
    os.remove(escape_zbak)
    # A store file: no check runs, an existing file stays.
    zbak = os.path.join(home, "BackUp", "Docs", "Root_") + os.path.join(src, "large.txt") + ".zbak"
    doc = run_json(env, "restore", "--json", zbak, busy, status=1)
    check(doc.get("form") == "store file" and doc.get("skipped") == 1 and "changes" not in doc, f"{doc}")
    one = os.path.join(tmp, "restored", "one", "deep", "copy.txt")
    run(env, "restore", zbak, one)
    check(read(one) == files["large.txt"][0], "a store file restored into a folder that was missing")

    # ---- check numbers, apply --set, an unavailable directory above the records ----
    gone = os.path.join(tmp, "unplugged", "Gone")
    with open(os.path.join(home, "BackUp.ini"), "wb") as f:
        f.write(f"{gone}\r\n{src}\r\n".encode())
    news = [os.path.join(src, "new", f"n{i}.txt") for i in range(3)]
    for i, n in enumerate(news):
        write(n, f"new file {i}\n".encode() * 30)
    os.remove(os.path.join(src, "other", "x.txt"))
    write(os.path.join(src, "large.txt"), b"changed\n" * 500, t0 + 3600)
    out, err = run(env, "check", status=2)
    numbered, above = records(out)
    check(above == [f'Директория "{gone}" не доступна ...'], f"the unavailable directory above the records: {out!r}")
    check([n for n, _ in numbered] == list(range(1, 6)), f"five records numbered 1..5: {out!r}")
    doc = run_json(env, "check", "--json", status=2)
    check(doc.get("status") == 2 and doc.get("unavailable") == [gone], f"check --json: {doc}")
    by_path = {r["path"]: r for r in doc.get("records", [])}
    check([(r["number"], r["path"]) for r in doc.get("records", [])] ==
          [(n, t.split(" : ")[0]) for n, t in numbered], "the JSON numbers are the printed ones")
    rec = by_path.get(os.path.join(src, "large.txt"), {})
    check(rec.get("kind") == "changed" and rec.get("action") == "replace" and isinstance(rec.get("catalogue_stamp"), int)
          and isinstance(rec.get("current_stamp"), int) and rec["catalogue_stamp"] != rec["current_stamp"]
          and rec.get("store_file") == zbak, f"a changed record's fields: {rec}")
    rec = by_path.get(os.path.join(src, "other", "x.txt"), {})
    check(rec.get("kind") == "deleted" and rec.get("current_stamp") is None, f"a deleted record: {rec}")
    # The middle new file gets the number check printed for it; the other
    # records are set to nothing, so only that one may be stored.
    number = {t.split(" : ")[0]: n for n, t in numbered}
    chosen = number[news[1]]
    others = ",".join(str(n) for n in number.values() if n != chosen)

    # ---- apply --dry-run changes nothing ----
    before = snapshot(home, os.path.join(tmp, "src"))
    out, err = run(env, "apply", "--dry-run", "--set", f"nothing:{others}")
    check(records(out)[0] == [(chosen, news[1] + CREATED + " - записать в архив...")],
          f"the dry run lists what it would do, by number: {out!r}")
    doc = run_json(env, "apply", "--dry-run", "--json")
    check(doc.get("dry_run") is True and doc.get("due") == 5 and all(r.get("outcome") == "would run"
          for r in doc.get("records", [])), f"apply --dry-run --json: {doc}")
    check(snapshot(home, os.path.join(tmp, "src")) == before, "the dry runs leave store and sources byte-identical")

    doc = run_json(env, "apply", "--json", "--set", f"nothing:{others}")
    outcome = {r["path"]: r["outcome"] for r in doc.get("records", [])}
    check(outcome.get(news[1]) == "done" and outcome.get(news[0]) == "passed over" and doc.get("failed") == 0
          and doc.get("exit_status") == 0, f"apply --json: {doc}")
    left = {r["path"] for r in doc.get("changes", {}).get("records", [])}
    check(left == set(number) - {news[1]}, f"only record {chosen} was carried out: {left}")
    check(os.path.isfile(os.path.join(home, "BackUp", "Docs", "Root_") + news[1] + ".zbak") and not
          os.path.exists(os.path.join(home, "BackUp", "Docs", "Root_") + news[0] + ".zbak"), "stored: that one only")
    run(env, "apply", "--set", "add:9", status=2)
    run(env, "remove-dir", gone)
    run(env, "apply", "-q")
    out, err = run(env, "check", "-q")
    check(out == "" and err == "", f"check -q prints nothing: {out!r} {err!r}")

    # verify --json: a whole store, then a damaged store file.
    doc = run_json(env, "verify", "--json")
    check(doc.get("checked", 0) >= len(files) and doc.get("faults") == [] and doc.get("exit_status") == 0,
          f"verify --json of a whole store: {doc}")
    run_sh = os.path.join(home, "BackUp", "Docs", "Root_") + os.path.join(src, "run.sh") + ".zbak"
    good = read(run_sh)
    write(run_sh, good[:40] + bytes(b ^ 0x55 for b in good[40:60]) + good[60:])
    doc = run_json(env, "verify", "--json", status=1)
    check([(f.get("kind"), f.get("store_file")) for f in doc.get("faults", [])] == [("damaged", run_sh)]
          and doc.get("exit_status") == 1, f"verify --json names the damaged store file: {doc}")
    write(run_sh, good)

    # Trouble: an unreadable catalogue, a store that cannot be made.
    catalogue = os.path.join(home, "BackUp", "Docs", "Root_", "BackUp.bak")
    os.rename(catalogue, catalogue + ".saved")
    os.makedirs(catalogue)  # exists, cannot be read as a file
    _, err = run(env, "check", status=2)
    check(f"cannot read the catalogue {catalogue}" in err, f"the unreadable catalogue is named: {err!r}")
    os.rmdir(catalogue)
    os.rename(catalogue + ".saved", catalogue)
    blocked = dict(env, ZAPASLON_HOME=os.path.join(tmp, "src", "Docs", "small.txt"))
    for args in (["check"], ["dirs"], ["add", src], ["apply"], ["restore", src, os.path.join(tmp, "r")]):
        _, err = run(blocked, *args, status=2)
        check("не доступен" in err, f"{args} without a store: {err!r}")

    # ---- The archive tools: 0 success, 1 a failed file, 2 usage; list --json ----
    arc = os.path.join(tmp, "arc")
    os.makedirs(arc)
    plain = os.path.join(arc, "plain.txt")
    write(plain, b"archive tool text\n" * 100)
    archive = os.path.join(arc, "a.zip")
    run(env, "zip", archive, plain)
    doc = run_json(env, "list", "--json", archive)
    entries = doc.get("entries", [])
    check(len(entries) == 1 and entries[0].get("name") == "plain.txt" and entries[0].get("unpacked") == 1800
          and entries[0].get("crc") == "%08X" % zlib.crc32(read(plain)) and doc.get("exit_status") == 0,
          f"list --json: {doc}")
    check(run(env, "crc", plain)[0] == "%08x\n" % zlib.crc32(read(plain)), "crc prints the CRC-32")
    run(env, "test", archive)
    run(env, "type", archive)
    run(env, "unzip", archive, os.path.join(arc, "out"))
    check(read(os.path.join(arc, "out", "plain.txt")) == read(plain), "unzip extracts")
    run(env, "crc", os.path.join(arc, "missing"), status=1)
    damaged = os.path.join(arc, "damaged.zip")
    data = bytearray(read(archive))
    data[60] ^= 0xFF  # inside the compressed data
    write(damaged, bytes(data))
    run(env, "test", damaged, status=1)
    # Passwords from a file, and asked for on a terminal without echo.
    enc = os.path.join(arc, "enc.zip")
    subprocess.run(["zip", "-q", "-j", "-P", "s3cret", enc, plain], check=True)
    pw = os.path.join(arc, "pw")
    write(pw, b"wrong\ns3cret\n")
    run(env, "test", "--password-file", pw, enc)
    write(pw, b"wrong\n")
    run(env, "test", "--password-file", pw, enc, status=1)
    run(env, "test", "--password-file", os.path.join(arc, "no-such"), enc, status=2)
    asked = subprocess.Popen(["script", "-qfec", f"'{CLI}' test --password - '{enc}'", "/dev/null"], env=env,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    shown = b""
    while b"Password:" not in shown:
        chunk = asked.stdout.read1(4096)
        if not chunk:
            break
        shown += chunk
    # The echo is off before the prompt is written.
    asked.stdin.write(b"s3cret\n")
    asked.stdin.close()
    shown += asked.stdout.read()
    asked.wait(timeout=60)
    check(asked.returncode == 0 and b"Password:" in shown and b"s3cret" not in shown,
          f"--password - asks without echo: {asked.returncode} {shown!r}")
    run(env, "delete", archive, "plain.txt")
    check(not os.path.exists(archive), "deleting the last entry deletes the archive")

    # ---- Progress: none in a file, a moving line on a terminal ----
    many = os.path.join(tmp, "many", "Many")
    for i in range(MANY):
        write(os.path.join(many, f"d{i % 20}", f"f{i}.txt"), (b"%d " % i) * (10 + i % 200))
    log = os.path.join(tmp, "add.log")
    with open(log, "wb") as f:
        p = subprocess.run([CLI, "add", many], env=env, stdout=subprocess.DEVNULL, stderr=f)
    check(p.returncode == 0, f"add of {MANY} files: exit {p.returncode}")
    lines = read(log).decode().splitlines()
    check(len(lines) < 20 and b"\r" not in read(log), f"add of {MANY} files writes {len(lines)} lines to a file")
    shutil.rmtree(os.path.join(home, "BackUp", "Many"))
    # One worker, so that the run lasts long enough for several redraws.
    typescript = subprocess.run(["script", "-qfec", f"'{CLI}' add --jobs 1 '{many}'", "/dev/null"], env=env,
                                capture_output=True).stdout
    done = [(int(a), int(b)) for a, b in re.findall(rb"\r(\d+)/(\d+) files", typescript)]
    check(re.search(rb"\r\d+/\d+ files  [0-9.]+ [KMG]?i?B/[0-9.]+ [KMG]?i?B  \S*/f\d+\.txt", typescript) is not None,
          f"the progress line names the bytes and the current file: {typescript[:300]!r}")
    check(len(set(done)) >= 2 and all(total == MANY for _, total in done) and
          [d for d, _ in done] == sorted(d for d, _ in done) and done[-1][0] > done[0][0],
          f"on a terminal the progress line moves: {done[:5]} ... {done[-3:]}")
    quiet = subprocess.run(["script", "-qfec", f"'{CLI}' -q add '{many}'", "/dev/null"], env=env,
                           capture_output=True).stdout
    check(quiet == b"", f"-q prints nothing on a terminal either: {quiet[:200]!r}")

if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("ok")
