#!/usr/bin/env python3
"""zapaslon-cli against the failures of real machines, on real trees in
temporary folders: damaged and unreadable lists and catalogues (check and
apply must end under a memory limit, create nothing in the source tree and
say what is damaged), and two processes on one store at once (both finish,
no spurious failure, the second waits for the first).

The memory limit (256 MiB of private writable memory) and the time limits are guards
against runaway memory and hangs, not measurements: they are generous. Under
AddressSanitizer, which maps terabytes of shadow memory, the memory
limit is left out (the run says so).

usage: store_safety_cli.py PATH-TO-ZAPASLON-CLI
"""
import fcntl
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

CLI = sys.argv[1]
failures = []
NO_CHANGES = ["Изменений нет..."]
WAITING = "Жду, пока другой процесс закончит работу с архивом..."
BUSY = "Архив занят другим процессом, ничего не сделано..."
LIMIT_BYTES = 256 << 20
with open(CLI, "rb") as f:
    SANITIZED = b"__asan_init" in f.read()


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def limited():
    import resource
    # The private writable memory (heap, stacks), not the address space:
    # the libraries mapped from files are not what a run holds.
    resource.setrlimit(resource.RLIMIT_DATA, (LIMIT_BYTES, LIMIT_BYTES))


def run(env, *args, status=0, limit=False, timeout=60):
    try:
        p = subprocess.run([CLI, *args], env=env, capture_output=True, timeout=timeout,
                           preexec_fn=limited if limit and not SANITIZED else None)
    except subprocess.TimeoutExpired:
        check(False, f"{args}: did not end within {timeout} s")
        return [], ""
    check(status is None or p.returncode == status, f"{args}: exit {p.returncode}, expected {status}; stderr {p.stderr.decode()[-500:]!r}")
    return p.stdout.decode("utf-8", "replace").splitlines(), p.stderr.decode("utf-8", "replace")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def tree_of(path):
    """Every entry below path with its bytes (None for folders)."""
    out = {}
    for base, dirs, files in os.walk(path):
        for d in dirs:
            out[os.path.relpath(os.path.join(base, d), path)] = None
        for n in files:
            with open(os.path.join(base, n), "rb") as f:
                out[os.path.relpath(os.path.join(base, n), path)] = f.read()
    return out


def store_files(home):
    return {k: v for k, v in tree_of(os.path.join(home, "BackUp")).items() if k.endswith(".zbak")}


def setup(tmp, name, files=30):
    home, config, src = (os.path.join(tmp, name, x) for x in ("home", "config", "src/Docs"))
    os.makedirs(home)  # a store folder the user names must be there
    env = dict(os.environ, ZAPASLON_HOME=home, XDG_CONFIG_HOME=config, TZ=os.environ.get("TZ", "UTC"))
    r = random.Random(name)
    for i in range(files):
        write(os.path.join(src, f"d{i % 3}", f"f{i}.txt"), r.randbytes(100 + 13 * i))
    run(env, "settings", "AutoReplace=1", "AutoRestore=1", "AutoSave=1", "AutoSeparate=1", "AutoDelete=1")
    run(env, "add", src)
    check(run(env, "check")[0] == NO_CHANGES, f"{name}: the check after adding finds no changes")
    return env, home, src


def damaged_files(tmp):
    env, home, src = setup(tmp, "damaged")
    catalogue = os.path.join(home, "BackUp", "Docs", "Root_", "BackUp.bak")
    listfile = os.path.join(home, "BackUp.ini")
    with open(catalogue, "rb") as f:
        good_catalogue = f.read()
    with open(listfile, "rb") as f:
        good_list = f.read()
    lines = good_catalogue.split(b"\r\n")[:-1]
    garbage = bytes(b if b != 0x1a else 0x7a for b in random.Random(5).randbytes(1 << 20))
    big = src.encode() + b"/" + b"x" * (64 << 20) + b"=1\r\n"
    cases = [
        # (what, file, bytes or None for a directory in its place, text the list must show)
        ("catalogue with a NUL", catalogue, good_catalogue + src.encode() + b"/d0/gh\0st=1\r\n", "повреждён"),
        ("catalogue with LF line ends", catalogue, b"\n".join(lines) + b"\n", None),
        ("catalogue with mixed line ends", catalogue, b"\r\n".join(lines[:5]) + b"\n" + b"\r".join(lines[5:]), None),
        ("catalogue of binary garbage", catalogue, garbage, "повреждён"),
        ("catalogue with a 64 MiB line", catalogue, big + good_catalogue, "повреждён"),
        ("catalogue that is a directory", catalogue, None, "не читается"),
        ("list with a NUL", listfile, b"/\0tmp\r\n" + good_list, "повреждён"),
        ("list with LF line ends", listfile, good_list.replace(b"\r\n", b"\n"), None),
        ("list of binary garbage", listfile, garbage, "повреждён"),
        ("list with a 64 MiB line", listfile, b"/" * (64 << 20) + b"\r\n" + good_list, "повреждён"),
        ("list that is a directory", listfile, None, "не читается"),
    ]
    for what, path, data, says in cases:
        store_before = store_files(home)
        source_before = tree_of(src)
        if os.path.isdir(path):
            os.rmdir(path)
        if data is None:
            os.remove(path)
            os.mkdir(path)
        else:
            write(path, data)
        for command in (["check"], ["apply", "--auto"], ["apply"]):
            start = time.monotonic()
            # The exit status tells trouble (1 or 2); what matters here is
            # what the run did and said.
            out, err = run(env, *command, status=None, limit=True, timeout=20)
            took = time.monotonic() - start
            check(took < 20, f"{what}: {command} ended (took {took:.1f} s)")
            check(tree_of(src) == source_before, f"{what}: {command} created or changed nothing in the source tree")
            check(store_files(home) == store_before, f"{what}: {command} lost no store file")
            # A damaged file that an apply rewrote is whole again; one that
            # cannot be read is never rewritten and is said so every time.
            if says and (command == ["check"] or says == "не читается"):
                said = any(says in line for line in out) or (path == listfile and "cannot read" in err)
                check(said, f"{what}: {command} says '{says}': {out[:3]} {err[-200:]!r}")
            if says == "не читается":
                check(out[-1:] != NO_CHANGES, f"{what}: {command} does not say no changes")
            if not says:
                check(out == NO_CHANGES, f"{what}: {command} reads the file as meant: {out[:3]}")
        # The good file back for the next case.
        if os.path.isdir(path):
            os.rmdir(path)
        write(catalogue, good_catalogue)
        write(listfile, good_list)


class HeldLock:
    """The store's lock, held by this test as another process would hold it."""

    def __init__(self, home):
        self.f = open(os.path.join(home, "BackUp", "BackUp.lock"), "a+")
        fcntl.flock(self.f, fcntl.LOCK_EX)

    def release(self):
        fcntl.flock(self.f, fcntl.LOCK_UN)
        self.f.close()


def two_at_once(tmp):
    env, home, src = setup(tmp, "two", files=200)

    def change_everything(seed):
        r = random.Random(seed)
        for base, _, files in os.walk(src):
            for n in files:
                write(os.path.join(base, n), r.randbytes(300))
        for i in range(20):
            write(os.path.join(src, "new", f"n{seed}-{i}.txt"), r.randbytes(200))

    # Deterministic: while the lock is held, both wait and say so; once it
    # is free, both finish without a failure, and the store is complete.
    change_everything(1)
    held = HeldLock(home)
    procs = [subprocess.Popen([CLI, "apply", *extra], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
             for extra in ([], ["--auto"])]
    time.sleep(0.5)
    check(all(p.poll() is None for p in procs), "both applies wait while another process holds the lock")
    out, err = run(env, "check", "--lock-timeout", "0.2", status=2)
    check(BUSY in err, f"check with --lock-timeout refuses with the busy text: {err!r}")
    held.release()
    for p in procs:
        try:
            out, err = p.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
        check(p.returncode == 0, f"an apply that waited ends without failure: {p.returncode} {err.decode()[-300:]!r}")
        check(WAITING in err.decode(), "it said it was waiting")
    check(run(env, "check")[0] == NO_CHANGES, "after both, the store holds every change")

    # Real contention, a few times over: two applies started together on
    # fresh changes both end without a spurious failure.
    for trial in range(4):
        change_everything(10 + trial)
        procs = [subprocess.Popen([CLI, "apply"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                 for _ in range(2)]
        for p in procs:
            out, err = p.communicate(timeout=120)
            check(p.returncode == 0, f"trial {trial}: concurrent apply exit {p.returncode}: {err.decode()[-300:]!r}")
        check(run(env, "check")[0] == NO_CHANGES, f"trial {trial}: the store holds every change")
    check(os.path.exists(os.path.join(home, "BackUp", "BackUp.lock")), "the lock file stays")


def main():
    if SANITIZED:
        print("memory limit left out: the tool is built with AddressSanitizer")
    tmp = tempfile.mkdtemp(prefix="zapaslon-safety-")
    try:
        damaged_files(tmp)
        two_at_once(tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print(f"{len(failures)} failures")
        sys.exit(1)
    print("ok")


main()
