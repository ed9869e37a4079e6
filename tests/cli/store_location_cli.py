#!/usr/bin/env python3
"""The store the user can see, end to end on real trees in temporary folders:
one store for the program and zapaslon-cli started from two folders (HOME and
XDG_DATA_HOME in the temporary folder, no ZAPASLON_HOME), StoreFolder moving
it, the portable store beside the executable, a store on a file system that
is unmounted (as root: a tmpfs; skipped with a message otherwise), verify
against a damaged store, a failed store in the journal and on stderr, and
exclusions.

usage: store_location_cli.py PATH-TO-ZAPASLON-CLI PATH-TO-ZAPASLON
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from folders import reachable_by_others

CLI, GUI = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
failures = []
NO_CHANGES = ["Изменений нет..."]
UNAVAILABLE = " не доступен: папки нет (диск или сетевая папка не подключены?). Ничего не записано."


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def run(env, *args, status=0, exe=CLI, cwd=None, prefix=()):
    p = subprocess.run([*prefix, exe, *args], env=env, capture_output=True, cwd=cwd)
    check(p.returncode == status, f"{args}: exit {p.returncode}, expected {status}; stderr {p.stderr.decode()!r}")
    return p.stdout.decode("utf-8").splitlines(), p.stderr.decode("utf-8")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def files_below(root):
    out = set()
    for dirpath, _, filenames in os.walk(root):
        for n in filenames:
            out.add(os.path.relpath(os.path.join(dirpath, n), root))
    return out


def journal(store):
    path = os.path.join(store, "BackUp", "Journal.txt")
    if not os.path.isfile(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [l.rstrip("\n").split("\t") for l in f]


def program_checks(env, exe, store, what):
    """Starts the program (offscreen, CheckOnRun on), waits for its start-up
    check in the journal of store, and ends it with SIGTERM."""
    before = sum(1 for l in journal(store) if l[1] == "check")
    p = subprocess.Popen([exe], env=dict(env, QT_QPA_PLATFORM="offscreen"), stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    deadline = time.time() + 20
    seen = False
    while time.time() < deadline and not seen:
        seen = sum(1 for l in journal(store) if l[1] == "check") > before
        time.sleep(0.1)
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(20)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    check(seen, f"{what}: the program's start-up check is in the journal of {store}")


# Part of the test runs as nobody, who must reach its folder: when a folder
# above the suite's temporary folder is closed to others (a clone in a
# private folder), the test works below /tmp.
work_parent = None
if os.geteuid() == 0 and not reachable_by_others(tempfile.gettempdir()):
    work_parent = "/tmp"

with tempfile.TemporaryDirectory(prefix="zapaslon-store-location-", dir=work_parent) as tmp:
    home = os.path.join(tmp, "home")
    os.makedirs(home)
    env = {k: v for k, v in os.environ.items() if k not in ("ZAPASLON_HOME", "XDG_DATA_HOME")}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(tmp, "config"), XDG_RUNTIME_DIR=tmp,
               TZ=os.environ.get("TZ", "UTC"))
    # Both tools copied into two folders of their own, started from two
    # other current directories.
    folders = {}
    for name in ("one", "two"):
        d = os.path.join(tmp, name)
        os.makedirs(d)
        folders[name] = (shutil.copy2(CLI, d), shutil.copy2(GUI, d))
    cwd1, cwd2 = os.path.join(tmp, "cwd1"), os.path.join(tmp, "cwd2")
    os.makedirs(cwd1)
    os.makedirs(cwd2)
    default = os.path.join(home, ".local", "share", "Zapaslon")

    src = os.path.join(tmp, "src", "Docs")
    for i in range(12):
        write(os.path.join(src, f"f{i}.txt"), (f"line {i}\n" * (60 + 40 * i)).encode())
    write(os.path.join(src, "tiny.txt"), b"tiny")
    run(env, "settings", "CheckOnRun=1", "AutoRun=0", exe=folders["one"][0], cwd=cwd1)

    # ---- One store in ~/.local/share/Zapaslon for both tools ----
    run(env, "add", src, exe=folders["one"][0], cwd=cwd1)
    check(os.path.isfile(os.path.join(default, "BackUp.ini")), "the store is in ~/.local/share/Zapaslon")
    out, _ = run(env, "check", exe=folders["two"][0], cwd=cwd2)
    check(out == NO_CHANGES, f"the other folder's tool sees the same store: {out}")
    for name in ("one", "two"):
        check(not os.path.exists(os.path.join(tmp, name, "BackUp")), f"no store beside the executable in {name}")
    program_checks(env, folders["two"][1], default, "default store")

    # ---- StoreFolder moves the store, for both tools ----
    usb = os.path.join(tmp, "usb", "store")
    os.makedirs(usb)
    stored_before = files_below(os.path.join(default, "BackUp")) - {"Journal.txt"}
    run(env, "settings", f"StoreFolder={usb}", exe=folders["two"][0], cwd=cwd2)
    check(not os.path.exists(os.path.join(default, "BackUp")) and
          not os.path.exists(os.path.join(default, "BackUp.ini")), "the old store is removed after the move")
    check(files_below(os.path.join(usb, "BackUp")) - {"Journal.txt"} == stored_before,
          "the moved store holds every file of the old one")
    out, _ = run(env, "check", exe=folders["one"][0], cwd=cwd1)
    check(out == NO_CHANGES, f"after the move the store is found there: {out}")
    out, _ = run(env, "verify", exe=folders["one"][0])
    check(out[-1].startswith("Проверено файлов: 13;") and out[-1].endswith("Архив цел..."),
          f"the moved store passes verify: {out}")
    check(any(l[1] == "move" for l in journal(usb)), "the move is in the journal")
    program_checks(env, folders["one"][1], usb, "moved store")
    # A folder that cannot be there (below a missing folder) moves nothing.
    out, _ = run(env, "settings", f"StoreFolder={tmp}/nowhere/x/store", status=1, exe=folders["one"][0])
    check(f"StoreFolder={usb}" in out, f"a refused move keeps the setting: {out}")
    check(os.path.isdir(os.path.join(usb, "BackUp")), "a refused move keeps the store")

    # ---- verify: a flipped byte, a deleted store file, an extra file ----
    mirror = os.path.join(usb, "BackUp", "Docs", "Root_") + src
    flipped, deleted, extra = (os.path.join(mirror, "f7.txt.zbak"), os.path.join(mirror, "f9.txt.zbak"),
                               os.path.join(mirror, "stray.bin"))
    data = bytearray(open(flipped, "rb").read())
    data[30 + len("f7.txt") + 20] ^= 0x55  # inside the compressed data
    write(flipped, bytes(data))
    os.remove(deleted)
    write(extra, b"stray")
    out, _ = run(env, "verify", status=1)
    check(len(out) == 4 and out[0].startswith(f"повреждён: {flipped}: ") and
          out[1:3] == [f"нет в архиве: {deleted} ({src}/f9.txt)", f"лишний файл: {extra}"],
          f"verify reports exactly those three: {out}")
    check(out and out[-1] == "Проверено файлов: 12; повреждено: 1; нет в архиве: 1; лишних: 1. Архив повреждён!",
          f"verify's summary: {out}")
    os.remove(extra)
    run(env, "add", src)
    out, _ = run(env, "verify")
    check(out == ["Проверено файлов: 13; повреждено: 0; нет в архиве: 0; лишних: 0. Архив цел..."],
          f"adding again mends the store: {out}")

    # ---- A source that cannot be read: journal and stderr ----
    secret = os.path.join(src, "secret.txt")
    write(secret, b"secret " * 100)
    os.chmod(secret, 0)
    prefix = ()
    if os.geteuid() == 0:
        # Root reads every file: the tool runs as nobody on a copy of its own.
        prefix = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
        for d in (usb, os.path.join(tmp, "src"), os.path.join(tmp, "config")):
            for dirpath, dirnames, filenames in os.walk(d):
                for n in [dirpath] + [os.path.join(dirpath, x) for x in filenames]:
                    os.chown(n, 65534, 65534)
        for d in (tmp, os.path.join(tmp, "usb"), home):
            os.chmod(d, 0o755)
    nobody = dict(env, ZAPASLON_HOME=usb)
    _, err = run(nobody, "apply", status=1, prefix=prefix, cwd=tmp)
    check(f"не удалось: {secret}: не читается: нет доступа" in err.splitlines(),
          f"the failed file and its reason on stderr: {err!r}")
    line = [l for l in journal(usb) if len(l) > 2 and l[2] == secret]
    check(line and line[-1][1:] == ["apply", secret, "не удалось", "не читается: нет доступа"],
          f"the failed file and its reason in the journal: {line}")
    os.chmod(secret, 0o644)

    # ---- The portable store beside the executable ----
    portable = os.path.join(tmp, "portable")
    os.makedirs(os.path.join(portable, "BackUp"))
    cli_p = shutil.copy2(CLI, portable)
    run(env, "settings", "StoreFolder=", exe=cli_p, cwd=cwd1)
    run(env, "add", src, exe=cli_p, cwd=cwd1)
    check(os.path.isfile(os.path.join(portable, "BackUp.ini")), "a folder with BackUp beside the tool is its store")
    check(not os.path.exists(os.path.join(default, "BackUp.ini")), "the default store stays unused then")

    # ---- Exclusions ----
    ex = os.path.join(tmp, "ex", "Proj")
    for rel in ("main.c", "lib/util.c", "build.tmp", "lib/x.TMP", "node_modules/pkg/index.js",
                "lib/node_modules/a.js"):
        write(os.path.join(ex, rel), rel.encode() * 20)
    exenv = dict(env, ZAPASLON_HOME=os.path.join(tmp, "exstore"))
    os.makedirs(exenv["ZAPASLON_HOME"])
    run(exenv, "settings", "Exclude=node_modules;*.tmp")
    run(exenv, "add", ex)
    stored = files_below(os.path.join(exenv["ZAPASLON_HOME"], "BackUp", "Proj", "Root_") + ex)
    check(stored == {"main.c.zbak", "lib/util.c.zbak"}, f"only the rest is stored: {stored}")
    write(os.path.join(ex, "node_modules", "new.js"), b"n")
    write(os.path.join(ex, "new.tmp"), b"n")
    write(os.path.join(ex, "new.c"), b"n")
    out, _ = run(exenv, "check", status=1)
    check(len(out) == 1 and out[0].endswith(f"{ex}/new.c : создан! - записать в архив..."),
          f"the check lists nothing excluded: {out}")

    # ---- A store on a file system that is then unmounted ----
    mnt = os.path.join(tmp, "mnt")
    os.makedirs(mnt)
    mounted = os.geteuid() == 0 and subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", mnt],
                                                   capture_output=True).returncode == 0
    if not mounted:
        print("skipped: the unmounted store (needs root and a tmpfs mount)")
    else:
        try:
            store = os.path.join(mnt, "store")
            os.makedirs(store)
            menv = dict(env, XDG_CONFIG_HOME=os.path.join(tmp, "mconfig"))
            run(menv, "settings", f"StoreFolder={store}")
            run(menv, "add", src)
        finally:
            subprocess.run(["umount", mnt], check=True)
        check(os.listdir(mnt) == [], "the mount point is empty once unmounted")
        for args in (["add", src], ["apply"], ["apply", "--auto"]):
            _, err = run(menv, *args, status=2)
            check(f'Архив "{store}"{UNAVAILABLE}' in err, f"{args} refuses: {err!r}")
            check(os.listdir(mnt) == [], f"{args} creates nothing below the mount point")
        out, _ = run(menv, "check", status=2)
        check(out[:1] == [f'Архив "{store}"{UNAVAILABLE}'], f"the check's first line: {out}")
        check(os.listdir(mnt) == [], "the check creates nothing below the mount point")

if failures:
    sys.exit(1)
print("ok")
