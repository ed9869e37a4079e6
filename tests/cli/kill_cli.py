#!/usr/bin/env python3
"""Kills zapaslon-cli add and apply, running with eight workers, at random
moments, and judges what each kill left:

  - every catalogue line names a store file that holds exactly the content
    the file had at the stamp the line gives (python's zipfile reads the
    archives, a plain copy is compared as it is); a line with the stamp 0,
    which no file has, marks a store file being replaced and claims none;
  - every store file that is an archive passes unzip -t;
  - a following action run and check converge: the check lists nothing,
    and every catalogue line then gives its file's current stamp.

Between the kills the tree changes (files rewritten with new dates,
deleted, created), and now and then the directory is removed from the
list, so that adding it is a first add again.

usage: kill_cli.py PATH-TO-ZAPASLON-CLI [KILLS [SEED]]
"""
import io
import os
import random
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

CLI = sys.argv[1]
KILLS = int(sys.argv[2]) if len(sys.argv) > 2 else 12
SEED = int(sys.argv[3]) if len(sys.argv) > 3 else 20261219
NO_CHANGES = "Изменений нет..."
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)
    return cond


def stamp_text(mtime):
    """The catalogue's stamp of a time (TZ=UTC): the packed MS-DOS
    date-time as a signed 32-bit decimal."""
    t = time.gmtime(mtime)
    v = ((t.tm_year - 1980) << 25) | (t.tm_mon << 21) | (t.tm_mday << 16) | (t.tm_hour << 11) | (t.tm_min << 5) | (
        t.tm_sec // 2)
    return str(v - (1 << 32) if v >= 1 << 31 else v)


class Tree:
    """The source tree, with every content each file ever had by stamp."""

    def __init__(self, root, r):
        self.root, self.r = root, r
        self.clock = 1600000000
        self.versions = {}  # path -> {stamp text: bytes}

    def write(self, rel):
        r = self.r
        n = int(r.choice([0, 60, 150, 151, 2000, 30000, 200000, 700000]) * r.uniform(0.8, 1.0))
        data = r.randbytes(n) if r.random() < 0.4 else (b"line of text %d\n" % r.randrange(1000)) * (n // 16)
        self.clock += 2
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (self.clock, self.clock))
        self.versions.setdefault(path, {})[stamp_text(self.clock)] = data

    def files(self):
        out = []
        for dirpath, _, names in os.walk(self.root):
            out += [os.path.relpath(os.path.join(dirpath, n), self.root) for n in names]
        return sorted(out)

    def mutate(self):
        r = self.r
        present = self.files()
        for rel in r.sample(present, min(len(present), r.randrange(5, 40))):
            self.write(rel)
        for rel in r.sample(present, min(len(present), r.randrange(0, 10))):
            if os.path.exists(os.path.join(self.root, rel)):
                os.remove(os.path.join(self.root, rel))
        for i in range(r.randrange(0, 15)):
            self.write(f"d{r.randrange(8)}/e{r.randrange(3)}/new{self.clock}-{i}.dat")


def store_file(home, path):
    return os.path.join(home, "BackUp", "Docs", "Root_") + path + ".zbak"


def stored_content(zbak):
    with open(zbak, "rb") as f:
        data = f.read()
    if data[:4] != b"PK\x03\x04":
        return data
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        names = z.namelist()
        if len(names) != 1:
            return None
        return z.read(names[0])


tested = {}  # archive -> (size, mtime_ns) when unzip -t last passed it


def judge(home, tree, what):
    catalogue = os.path.join(home, "BackUp", "Docs", "Root_", "BackUp.bak")
    lines = []
    if os.path.exists(catalogue):
        with open(catalogue, "rb") as f:
            lines = f.read().decode("utf-8").split("\r\n")[:-1]
    for line in lines:
        name, _, stamp = line.rpartition("=")
        if stamp == "0":
            continue  # a line whose store file is being replaced claims no content
        if os.path.basename(name).startswith(".zapaslon-"):
            # A restore killed between writing its temporary file beside
            # the target and renaming it leaves that file in the tree,
            # where the next run finds and stores it like any other.
            continue
        zbak = store_file(home, name)
        if not check(os.path.isfile(zbak), f"{what}: the line {line} names a store file that is there"):
            continue
        expected = tree.versions.get(name, {}).get(stamp)
        check(expected is not None and stored_content(zbak) == expected,
              f"{what}: {zbak} holds the content of {name} at stamp {stamp}")
    for dirpath, _, names in os.walk(os.path.join(home, "BackUp")):
        for n in names:
            if not n.endswith(".zbak"):
                continue
            path = os.path.join(dirpath, n)
            st = os.stat(path)
            with open(path, "rb") as f:
                is_zip = f.read(4) == b"PK\x03\x04"
            if is_zip and tested.get(path) != (st.st_size, st.st_mtime_ns):
                ok = subprocess.run(["unzip", "-tqq", path], capture_output=True).returncode == 0
                if check(ok, f"{what}: unzip -t {path}"):
                    tested[path] = (st.st_size, st.st_mtime_ns)
    return lines


def run(env, *args):
    return subprocess.run([CLI, *args], env=env, capture_output=True, stdin=subprocess.DEVNULL)


with tempfile.TemporaryDirectory(prefix="zapaslon-cli-kill-") as tmp:
    r = random.Random(SEED)
    home = os.path.join(tmp, "home")
    os.makedirs(home)
    # The system's temporary folder, which no run may write to.
    os.makedirs(os.path.join(tmp, "t"))
    env = dict(os.environ, ZAPASLON_HOME=home, XDG_CONFIG_HOME=os.path.join(tmp, "config"), TZ="UTC",
               TMPDIR=os.path.join(tmp, "t"))
    run(env, "settings", "AutoRun=0")
    src = os.path.join(tmp, "src", "Docs")
    tree = Tree(src, r)
    for i in range(240):
        tree.write(f"d{i % 8}/e{i % 3}/f{i:03d}.dat")

    # How long an uninterrupted add and action run take, to spread the
    # kills over them.
    t = time.monotonic()
    run(env, "add", "--jobs", "8", src)
    took = {"add": time.monotonic() - t}
    tree.mutate()
    t = time.monotonic()
    run(env, "apply", "--jobs", "8")
    took["apply"] = time.monotonic() - t
    judge(home, tree, "uninterrupted")

    kills = finished = 0
    registered = True
    while kills < KILLS and not failures:
        # A re-add stores every file anew before it rewrites the catalogue,
        # so it runs on a tree that matches its catalogue; an action run on
        # a changed one.
        if not registered or r.random() < 0.3:
            op = ["add", "--jobs", "8", src]
            if registered and r.random() < 0.3:
                run(env, "remove-dir", src)
        else:
            tree.mutate()
            op = ["apply", "--jobs", "8"]
        p = subprocess.Popen([CLI, *op], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL)
        time.sleep(r.uniform(0, 1.1 * took[op[0]]))
        if p.poll() is None:
            p.send_signal(signal.SIGKILL)
            kills += 1
        else:
            finished += 1
        p.wait()
        what = f"after {' '.join(op[:1])} #{kills}"
        judge(home, tree, what)
        # Converging: an action run, then a check that lists nothing. The
        # run's first step removes what the killed one left in the store (a
        # ".zbak" of such a name is the store file of a source file that a
        # killed restore left beside its target in the tree).
        run(env, "apply", "--jobs", "8")
        left = [os.path.join(d, n) for d, dirs, names in os.walk(home) for n in names + dirs
                if n.startswith((".zapaslon-tmp-", ".zapaslon-part-", ".restore-")) and not n.endswith(".zbak")]
        check(not left, f"{what}: no temporaries left in the store after the next run: {left[:4]}")
        check(not os.listdir(os.path.join(tmp, "t")), f"{what}: nothing in the temporary folder")
        out = run(env, "check").stdout.decode("utf-8").splitlines()
        check(out == [NO_CHANGES], f"{what}: the check after the next action run lists nothing: {out[:4]}")
        lines = judge(home, tree, what + ", converged")
        with open(os.path.join(home, "BackUp.ini"), "rb") as f:
            registered = (src + "\r\n").encode() in f.read()
        if registered:
            for line in lines:
                name, _, stamp = line.rpartition("=")
                if os.path.basename(name).startswith(".zapaslon-"):
                    continue
                check(os.path.exists(name) and stamp_text(os.stat(name).st_mtime) == stamp,
                      f"{what}: converged, the line {line} gives the file's stamp")
    print(f"kills: {kills}, runs that ended before their kill: {finished}")
    check(kills >= KILLS, f"kills made: {kills}")

if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("ok")
