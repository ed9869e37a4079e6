#!/usr/bin/env python3
"""Runs the core commands of zapaslon-cli against a store, a source tree and a
settings file in temporary folders, and checks what they print and leave.

usage: core_cli.py PATH-TO-ZAPASLON-CLI
"""
import os
import subprocess
import sys
import tempfile
import time

CLI = sys.argv[1]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def run(env, *args, status=0):
    p = subprocess.run([CLI, *args], env=env, capture_output=True)
    check(p.returncode == status, f"{args}: exit {p.returncode}, expected {status}; stderr {p.stderr!r}")
    return p.stdout.decode("utf-8").splitlines()


def dos_stamp(t):
    """The signed packed MS-DOS date-time of a file time, in local time."""
    lt = time.localtime(t)
    v = ((lt.tm_year - 1980) << 25) | (lt.tm_mon << 21) | (lt.tm_mday << 16) | \
        (lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec // 2)
    return v - (1 << 32) if v >= (1 << 31) else v


def write(path, data=b"data", mtime=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mtime is not None:
        os.utime(path, (mtime, mtime))


with tempfile.TemporaryDirectory(prefix="zapaslon-cli-core-") as tmp:
    home = os.path.join(tmp, "home")
    config = os.path.join(tmp, "config")
    os.makedirs(home)
    env = dict(os.environ, ZAPASLON_HOME=home, XDG_CONFIG_HOME=config, TZ=os.environ.get("TZ", "UTC"))

    # Settings: printing them writes nothing, not even on the first start;
    # the first assignment writes all sixteen and the autostart entry.
    defaults = ["AutoRun=1", "AutoReplace=0", "AutoRestore=0", "AutoSave=0", "AutoSeparate=0", "AutoDelete=0",
                "CheckOnRun=0", "CheckOnClose=1", "MainLeft=228", "MainTop=128", "MainWidth=345",
                "MainHeight=363", "PropLeft=232", "PropTop=133", "PropWidth=292", "PropHeight=339", "Jobs=0",
                "StoreFolder=", "Exclude="]
    check(run(env, "settings") == defaults, "first start prints the defaults")
    conf = os.path.join(config, "Vesk", "Zapaslon.conf")
    desktop = os.path.join(config, "autostart", "Zapaslon.desktop")
    check(not os.path.exists(config), f"printing the settings writes nothing: {list(os.walk(config))}")
    check(run(env, "settings", "CheckOnClose=1") == defaults, "an assignment prints the values in force")
    check(os.path.isfile(conf), "settings file written")
    check(os.path.isfile(desktop), "autostart entry written")
    if os.path.isfile(desktop):
        execs = [l for l in open(desktop).read().splitlines() if l.startswith("Exec=")]
        check(len(execs) == 1 and execs[0].startswith('Exec="/'), f"Exec= holds a full path: {execs}")

    out = run(env, "settings", "AutoSeparate=1", "MainLeft=-5", "AutoRun=0")
    check("AutoSeparate=1" in out and "MainLeft=-5" in out and "AutoRun=0" in out, f"values set: {out}")
    check(not os.path.exists(desktop), "AutoRun=0 removes the autostart entry")
    check(run(env, "settings") == out, "values kept by the next start")
    check(not os.path.exists(desktop), "printing them does not enter the autostart entry again")
    run(env, "settings", "NoSuchName=1", status=2)
    run(env, "settings", "MainTop=12x", status=2)
    run(env, "settings", "AutoRun=0", "Jobs=-1", status=2)
    check(run(env, "settings") == out, "a refused call writes nothing")

    # A store with two registered directories, one of them gone with its parent.
    src = os.path.join(tmp, "src", "Docs")
    t0 = time.mktime((2021, 4, 5, 6, 7, 8, 0, 0, -1))
    same, changed, created = (os.path.join(src, n) for n in ("same.txt", "sub/changed.txt", "created.txt"))
    deleted = os.path.join(src, "deleted.txt")
    for f in (same, changed, created):
        write(f, mtime=t0)
    gone = os.path.join(tmp, "no-such-parent", "Gone")
    with open(os.path.join(home, "BackUp.ini"), "wb") as f:
        f.write(f"{gone}\r\n{src}\r\n".encode())
    catalogue = os.path.join(home, "BackUp", "Docs", "Root_", "BackUp.bak")
    os.makedirs(os.path.dirname(catalogue))
    with open(catalogue, "wb") as f:
        for path, stamp in ((same, dos_stamp(t0)), (changed, dos_stamp(t0) - 2), (deleted, dos_stamp(t0))):
            f.write(f"{path}={stamp}\r\n".encode())

    # An unavailable directory is trouble (2); its line stands above the
    # numbered records.
    lines = run(env, "check", status=2)
    expected = [
        f'Директория "{gone}" не доступна ...',
        f"{changed} : изменен! - заменить в архиве...",
        f"{created} : создан! - записать в архив...",
        f"{deleted} : удален! - отделить от архива...",
    ]
    check(lines[0] == expected[0], f"unavailable line first: {lines}")
    records = [l.split("  ", 1) for l in lines[1:]]
    check([n for n, _ in records] == ["1", "2", "3"], f"records numbered from 1: {lines}")
    texts = [t for _, t in records]
    check(sorted(texts[0:2]) == sorted(expected[1:3]) and texts[2] == expected[3], f"check lines: {lines}")
    check(len(lines) == 4, f"four lines: {lines}")

    # dirs and remove-dir.
    check(run(env, "dirs") == [gone, src], "dirs lists BackUp.ini in order")
    run(env, "remove-dir", "/not/registered", status=2)
    run(env, "remove-dir", status=2)
    run(env, "remove-dir", gone)
    check(run(env, "dirs") == [src], "removed from the list")
    check(open(os.path.join(home, "BackUp.ini"), "rb").read() == f"{src}\r\n".encode(), "BackUp.ini rewritten")
    check(os.path.isfile(catalogue), "the catalogue stays")

    # An unchanged tree after the catalogue is brought in step.
    with open(catalogue, "wb") as f:
        for path in (same, changed, created):
            f.write(f"{path}={dos_stamp(t0)}\r\n".encode())
    check(run(env, "check") == ["Изменений нет..."], "no changes")

if failures:
    print(f"{len(failures)} failure(s)", file=sys.stderr)
    sys.exit(1)
print("ok")
