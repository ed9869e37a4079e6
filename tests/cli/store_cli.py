#!/usr/bin/env python3
"""Runs zapaslon-cli add, apply and restore end to end on real trees in
temporary folders, with the store under ZAPASLON_HOME and the settings under
XDG_CONFIG_HOME, and judges every store file with Info-ZIP unzip and 7-Zip.

usage: store_cli.py PATH-TO-ZAPASLON-CLI
"""
import atexit
import json
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

from folders import reachable_by_others

CLI = sys.argv[1]
failures = []
CHANGED, DELETED, CREATED = " : изменен!", " : удален!", " : создан!"
REPLACE, RESTORE, ADD, SEPARATE = (" - заменить в архиве...", " - восстановить из архива...",
                                   " - записать в архив...", " - отделить от архива...")
NO_CHANGES = ["Изменений нет..."]


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def run(env, *args, status=0, prefix=()):
    p = subprocess.run([*prefix, CLI, *args], env=env, capture_output=True)
    check(p.returncode == status, f"{args}: exit {p.returncode}, expected {status}; stderr {p.stderr.decode()!r}")
    return p.stdout.decode("utf-8").splitlines(), p.stderr.decode("utf-8")


def write(path, data, mtime=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mtime is not None:
        os.utime(path, (mtime, mtime))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def text(n, seed):
    r = random.Random(seed)
    words = ["архив ", "store ", "файл ", "копия\n", "data ", "12345 "]
    out = "".join(r.choice(words) for _ in range(n // 4 + 1)).encode("utf-8")
    return out[:n]


def binary(n, seed):
    return random.Random(seed).randbytes(n)


def store_file(home, path):
    """The store file of a source file of the registered directory Docs."""
    return os.path.join(home, "BackUp", "Docs", "Root_") + path + ".zbak"


def judge_archive(zbak, source_name, content):
    """A store file above 150 bytes: both peers test it, one entry named by
    the source's bare name, holding the content byte for byte."""
    check(subprocess.run(["unzip", "-tqq", zbak], capture_output=True).returncode == 0, f"unzip -t {zbak}")
    check(subprocess.run(["7zz", "t", zbak], capture_output=True).returncode == 0, f"7zz t {zbak}")
    names = subprocess.run(["unzip", "-Z1", zbak], capture_output=True).stdout.decode().splitlines()
    check(names == [source_name], f"{zbak} holds one entry {source_name}: {names}")
    data = subprocess.run(["unzip", "-p", zbak], capture_output=True).stdout
    check(data == content, f"{zbak} holds its source byte for byte")


def judge_store(home, sources):
    """Every source's store file: a plain copy up to 150 bytes, a one-entry
    archive above."""
    for path in sources:
        zbak = store_file(home, path)
        content = read(path)
        if not os.path.isfile(zbak):
            check(False, f"missing store file {zbak}")
        elif len(content) <= 150:
            check(read(zbak) == content, f"{zbak} is a plain copy of its source")
        else:
            judge_archive(zbak, os.path.basename(path), content)


def sorted_lines(lines):
    """The change list lines without their record numbers, sorted; the
    numbers must run from 1 in order."""
    texts, numbers = [], []
    for line in lines:
        number, sep, text = line.lstrip().partition("  ")
        if sep and number.isdigit():
            numbers.append(int(number))
            texts.append(text)
        else:
            texts.append(line)
    check(numbers == list(range(1, len(numbers) + 1)), f"records numbered 1, 2, ...: {lines}")
    return sorted(texts)


with tempfile.TemporaryDirectory(prefix="zapaslon-cli-store-") as tmp:
    os.chmod(tmp, 0o755)
    home = os.path.join(tmp, "home")
    config = os.path.join(tmp, "config")
    os.makedirs(home)
    env = dict(os.environ, ZAPASLON_HOME=home, XDG_CONFIG_HOME=config, TZ=os.environ.get("TZ", "UTC"))
    run(env, "settings")  # the defaults: every Auto switch off

    # ---- Adding a directory ----
    src = os.path.join(tmp, "src", "Docs")
    t0 = time.mktime((2021, 4, 5, 6, 7, 8, 0, 0, -1))
    files = {
        "a150.bin": binary(150, 1), "b151.bin": binary(151, 2), "notes.txt": text(20000, 3),
        "sub/data.bin": binary(70000, 4), "sub/tiny.txt": b"tiny", "sub/readonly.txt": text(1000, 5),
    }
    for name, data in files.items():
        write(os.path.join(src, name), data, t0)
    os.makedirs(os.path.join(src, "emptydir", "inner"))
    readonly = os.path.join(src, "sub", "readonly.txt")
    os.chmod(readonly, 0o444)
    paths = [os.path.join(src, n) for n in files]

    out, err = run(env, "add", src)
    check(out == NO_CHANGES, f"add prints the closing check: {out}")
    check(err.splitlines() == ["Готово..."], f"not on a terminal add prints only its outcome: {err!r}")
    check(run(env, "check")[0] == NO_CHANGES, "the check after adding finds no changes")
    judge_store(home, paths)
    check(read(store_file(home, os.path.join(src, "a150.bin"))) == files["a150.bin"], "150 bytes: a plain copy")
    check(read(store_file(home, os.path.join(src, "b151.bin")))[:4] == b"PK\x03\x04", "151 bytes: a ZIP archive")
    check(stat.S_IMODE(os.stat(readonly).st_mode) == 0o444, "the read-only source keeps its mode")
    check(os.path.isdir(os.path.join(home, "BackUp", "Docs", "Root_") + os.path.join(src, "emptydir", "inner")),
          "empty directories are mirrored")
    run(env, "add", src)
    check(read(os.path.join(home, "BackUp.ini")) == (src + "\r\n").encode(), "adding twice registers once")
    _, err = run(env, "add", "/", status=2)
    check("Нельзя архивировать корневую директорию!" in err, f"a root is refused: {err!r}")

    # ---- Changes, the check, the action runs ----
    notes, data_bin, new_file = (os.path.join(src, n) for n in ("notes.txt", "sub/data.bin", "sub/new/new.txt"))
    write(notes, text(25000, 6), time.mktime((2022, 1, 2, 3, 4, 6, 0, 0, -1)))
    os.remove(data_bin)
    write(new_file, text(3000, 7))
    expected = sorted_lines([notes + CHANGED + REPLACE, data_bin + DELETED + RESTORE, new_file + CREATED + ADD])
    check(sorted_lines(run(env, "check", status=1)[0]) == expected, "the check lists the three changes")
    out, _ = run(env, "apply", "--auto")
    check(sorted_lines(out) == expected, f"automatic mode with the switches off lists the same again: {out}")
    check(not os.path.exists(data_bin), "automatic mode restored nothing")

    out, err = run(env, "apply")
    check(out == NO_CHANGES, f"a manual run leaves nothing listed: {out}")
    check('нажмите кнопку "Проверить изменения"' in err, "the manual run ends on the hint")
    check(read(data_bin) == files["sub/data.bin"] and os.stat(data_bin).st_mtime == t0,
          "the deleted file is back with its stored content and date")
    judge_store(home, paths + [new_file])

    # Separating without AutoDelete: the store file stays.
    tiny = os.path.join(src, "sub", "tiny.txt")
    os.remove(tiny)
    out, _ = run(env, "apply", "--set", "separate:1")
    check(out == NO_CHANGES, f"separated: {out}")
    check(os.path.isfile(store_file(home, tiny)), "without AutoDelete the store file stays")
    check(run(env, "check")[0] == NO_CHANGES, "a separated file is not listed again")

    # Separating with AutoDelete: the emptied mirror folder goes.
    run(env, "settings", "AutoDelete=1")
    solo = os.path.join(src, "solo", "only.txt")
    write(solo, text(500, 8))
    check(run(env, "apply")[0] == NO_CHANGES, "the new file is stored")
    check(os.path.isfile(store_file(home, solo)), "store file of the new file")
    os.remove(solo)
    out, _ = run(env, "apply", "--set", "separate:1")
    check(out == NO_CHANGES, f"separated with AutoDelete: {out}")
    check(not os.path.exists(store_file(home, solo)), "AutoDelete removes the store file")
    check(not os.path.exists(os.path.dirname(store_file(home, solo))), "and the emptied mirror folder")
    run(env, "settings", "AutoDelete=0")

    # A changed file whose action becomes separate comes back as created.
    write(notes, text(26000, 9), time.mktime((2022, 6, 7, 8, 9, 10, 0, 0, -1)))
    out, _ = run(env, "apply", "--set", "separate:1")
    check(sorted_lines(out) == [notes + CREATED + ADD], f"a changed file separated comes back as created: {out}")
    check(run(env, "apply")[0] == NO_CHANGES, "and is stored again")
    judge_archive(store_file(home, notes), "notes.txt", read(notes))
    run(env, "apply", "--set", "bogus:1", status=2)
    run(env, "apply", "--set", "replace:7", status=2)

    # ---- Selective restore ----
    outdir = os.path.join(tmp, "out")
    write(os.path.join(outdir, "notes.txt"), b"a file of the stored name")
    before = run(env, "check")[0]
    out, err = run(env, "restore", store_file(home, notes), os.path.join(outdir, "renamed.txt"))
    check(out == [], f"a store file's restore runs no check: {out}")
    check(read(os.path.join(outdir, "renamed.txt")) == read(notes), "restored under another name")
    check(read(os.path.join(outdir, "notes.txt")) == b"a file of the stored name",
          "the file of the stored name is untouched")
    check(sorted(os.listdir(outdir)) == ["notes.txt", "renamed.txt"], f"nothing else left: {os.listdir(outdir)}")
    check(run(env, "check")[0] == before, "the change list is the same after a selective restore")
    _, err = run(env, "restore", store_file(home, notes), outdir, status=1)
    check(read(os.path.join(outdir, "notes.txt")) == b"a file of the stored name", "no overwrite without --overwrite")
    check(f"skipped {os.path.join(outdir, 'notes.txt')}: a file is already there" in err, f"the skip is named: {err!r}")
    run(env, "restore", "--overwrite", store_file(home, notes), outdir)
    check(read(os.path.join(outdir, "notes.txt")) == read(notes), "into a folder: the proposed name, replaced")
    run(env, "restore", store_file(home, os.path.join(src, "a150.bin")), os.path.join(outdir, "x"))
    check(read(os.path.join(outdir, "x")) == files["a150.bin"], "a plain copy restored byte for byte")
    write(os.path.join(tmp, "junk.zbak"), b"j" * 500)
    _, err = run(env, "restore", os.path.join(tmp, "junk.zbak"), os.path.join(outdir, "junk"), status=1)
    check("Готово... (не удалось: 1)" in err, f"a refused restore says so: {err!r}")
    check(f"failed {os.path.join(outdir, 'junk')}: cannot be restored: error " in err, f"with the reason: {err!r}")
    check(not os.path.exists(os.path.join(outdir, "junk")), "and leaves nothing at the target")

    # ---- A source file that cannot be read ----
    # Root reads every file, so the CLI then runs as nobody on a tree of its own.
    prefix = ()
    if os.geteuid() == 0:
        prefix = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
    # nobody must reach the tree: when a folder above the test's own is closed
    # to others (a clone in a private folder), this part runs in one below /tmp.
    tmp2 = tmp
    if prefix and not reachable_by_others(tmp):
        tmp2 = tempfile.mkdtemp(prefix="zapaslon-cli-store-nobody-", dir="/tmp")
        os.chmod(tmp2, 0o755)
        atexit.register(shutil.rmtree, tmp2, True)
    home2 = os.path.join(tmp2, "home2")
    src2 = os.path.join(tmp2, "src2", "Docs")
    env2 = dict(env, ZAPASLON_HOME=home2, XDG_CONFIG_HOME=os.path.join(tmp2, "config2"), TMPDIR=home2)
    f_old = text(4000, 10)
    write(os.path.join(src2, "f.txt"), f_old, t0)
    write(os.path.join(src2, "g.txt"), b"small", t0)
    os.makedirs(home2)
    if prefix:
        for d in (home2, os.path.join(tmp2, "src2")):
            for dirpath, dirnames, filenames in os.walk(d):
                os.chown(dirpath, 65534, 65534)
                for n in filenames:
                    os.chown(os.path.join(dirpath, n), 65534, 65534)
    run(env2, "add", src2, prefix=prefix)
    f, h = os.path.join(src2, "f.txt"), os.path.join(src2, "h.txt")
    write(f, text(5000, 11), time.mktime((2022, 3, 4, 5, 6, 8, 0, 0, -1)))
    write(h, text(600, 12))
    if prefix:
        os.chown(h, 65534, 65534)
    os.chmod(f, 0)
    os.chmod(h, 0)
    out, err = run(env2, "apply", status=1, prefix=prefix)
    check("Готово... (не удалось: 2)" in err.splitlines(), f"the closing status counts the failures: {err!r}")
    check(sorted_lines(out) == sorted_lines([f + CHANGED + REPLACE, h + CREATED + ADD]),
          f"the unreadable files are listed again: {out}")
    zbak2 = os.path.join(home2, "BackUp", "Docs", "Root_") + f + ".zbak"
    judge_archive(zbak2, "f.txt", f_old)
    out, _ = run(env2, "apply", "--json", status=1, prefix=prefix)
    doc = json.loads("\n".join(out))
    outcomes = {r["path"]: (r["outcome"], bool(r.get("reason"))) for r in doc["records"]}
    check(outcomes == {f: ("failed", True), h: ("failed", True)}, f"apply --json: each failure with its reason: {doc}")
    check(sorted(x["path"] for x in doc["failed_files"]) == sorted([f, h]) and doc["exit_status"] == 1,
          f"apply --json: the failed files: {doc}")
    out, err = run(env2, "add", src2, status=1, prefix=prefix)
    check("Готово... (не удалось: 2)" in err.splitlines(), f"adding counts them too: {err!r}")
    check(sorted_lines(out) == sorted_lines([f + CHANGED + REPLACE, h + CREATED + ADD]),
          f"and they stay listed: {out}")
    judge_archive(zbak2, "f.txt", f_old)
    os.chmod(f, 0o644)
    os.chmod(h, 0o644)

    # ---- Stop (Ctrl-C) while adding ----
    src3 = os.path.join(tmp, "src3", "Many")
    for i in range(1500):
        write(os.path.join(src3, f"d{i % 10}", f"f{i}.txt"), text(400 + i, 100 + i))
    ini_before = read(os.path.join(home, "BackUp.ini"))
    p = subprocess.Popen([CLI, "add", src3], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # Stopped once it has stored files (it prints no progress here).
    mirror3 = os.path.join(home, "BackUp", "Many", "Root_") + src3
    deadline = time.time() + 60
    while time.time() < deadline and not any(n.endswith(".zbak") for _, _, ns in os.walk(mirror3) for n in ns):
        time.sleep(0.01)
    p.send_signal(signal.SIGINT)
    rest_out, rest_err = p.communicate(timeout=120)
    check(p.returncode == 1, f"a stopped add exits 1: {p.returncode}")
    check("Прервано пользователем..." in rest_err.decode("utf-8").splitlines(), "a stopped add says so")
    check(read(os.path.join(home, "BackUp.ini")) == ini_before, "a stopped add registers nothing")
    check(not os.path.exists(os.path.join(home, "BackUp", "Many", "Root_", "BackUp.bak")),
          "a stopped add writes no catalogue")

    # ---- Every store file above 150 bytes passes both peers ----
    judged = 0
    for store_home in (home, home2):
        for dirpath, _, filenames in os.walk(os.path.join(store_home, "BackUp")):
            for n in filenames:
                path = os.path.join(dirpath, n)
                if n.endswith(".zbak") and os.path.getsize(path) > 150:
                    judged += 1
                    check(subprocess.run(["unzip", "-tqq", path], capture_output=True).returncode == 0,
                          f"unzip -t {path}")
                    check(subprocess.run(["7zz", "t", path], capture_output=True).returncode == 0, f"7zz t {path}")
                check(not n.startswith("."), f"no temporary file left in the store: {path}")
    check(judged >= 6, f"store files judged: {judged}")

if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("ok")
