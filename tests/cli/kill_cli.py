#!/usr/bin/env python3
"""Kills zapaslon-cli add, apply (whose runs restore deleted files) and
restore into another folder, running with eight workers, at random
moments, and judges what each kill left:

  - every catalogue line names a store file that holds exactly the content
    the file had at the stamp the line gives (python's zipfile reads the
    archives, a plain copy is compared as it is); a line with the stamp 0,
    which no file has, marks a store file being replaced and claims none;
  - every store file that is an archive passes unzip -t;
  - every file a restore put into its target holds a content its source
    had, at the date it was given;
  - the next run (an action run, or a check) leaves no temporary of the
    program anywhere: not in the source tree, the restore targets or the
    store, and no catalogue line or store file is one (files of the tree
    whose names merely begin like them are backed up like any other);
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
import re
import shutil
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
# The program's temporaries: prefix, process id, "-", ten of [0-9a-z].
TEMPORARY = re.compile(r"\.zapaslon-(tmp|part|restore)-[1-9][0-9]*-[0-9a-z]{10}")
# Files of the user's that only look like them.
LOOKALIKES = [".zapaslon-tmp-notes.txt", "d1/.zapaslon-part-12-abc", "d2/e0/.zapaslon-restore-1-abcdefghij.txt"]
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
        # Now and then many files go, so that the action run restores many.
        gone = r.randrange(20, 60) if r.random() < 0.3 else r.randrange(0, 10)
        for rel in r.sample(present, min(len(present), gone)):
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
        check(not TEMPORARY.fullmatch(os.path.basename(name)), f"{what}: the line {line} names no temporary")
        if stamp == "0":
            continue  # a line whose store file is being replaced claims no content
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


def judge_target(target, src, tree, what):
    """Every file a restore put into target is one its source had, with
    the date of that content (temporaries are judged after the next run)."""
    for dirpath, _, names in os.walk(target):
        for n in names:
            path = os.path.join(dirpath, n)
            source = os.path.join(src, os.path.relpath(path, target))
            if source not in tree.versions and n.startswith(".zapaslon-"):
                continue
            with open(path, "rb") as f:
                data = f.read()
            expected = tree.versions.get(source, {}).get(stamp_text(os.stat(path).st_mtime))
            check(expected is not None and data == expected,
                  f"{what}: {path} holds the content its source had at its date")


def left_behind(tree, src, home, targets):
    """Names of the program's making below the source tree, the targets
    and the store: everything that begins like a temporary (or is a
    restore's folder of the store) and is not a file of the tree, its
    restored copy or its store file."""
    known = set(tree.versions)
    for t in targets:
        known |= {os.path.join(t, os.path.relpath(p, src)) for p in tree.versions}
    known |= {store_file(home, p) for p in tree.versions}
    out = []
    for top in [src, home, *targets]:
        for d, dirs, names in os.walk(top):
            for n in names + dirs:
                path = os.path.join(d, n)
                if n.startswith((".zapaslon-", ".restore-")) and path not in known:
                    out.append(path)
    return out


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
    for rel in LOOKALIKES:
        tree.write(rel)
    # restore --to writes into a fresh folder, or over an earlier restore.
    targets = [os.path.join(tmp, "restored", "fresh"), os.path.join(tmp, "restored", "over")]

    # How long an uninterrupted add and action run take, to spread the
    # kills over them.
    t = time.monotonic()
    run(env, "add", "--jobs", "8", src)
    took = {"add": time.monotonic() - t}
    tree.mutate()
    t = time.monotonic()
    run(env, "apply", "--jobs", "8")
    took["apply"] = time.monotonic() - t
    t = time.monotonic()
    run(env, "restore", "--jobs", "8", src, targets[0])
    took["restore"] = time.monotonic() - t
    judge(home, tree, "uninterrupted")
    judge_target(targets[0], src, tree, "uninterrupted")
    shutil.rmtree(targets[0])

    kills = finished = 0
    killed = {}
    registered = True
    while kills < KILLS and not failures:
        # A re-add stores every file anew before it rewrites the catalogue,
        # so it runs on a tree that matches its catalogue; an action run on
        # a changed one.
        choice = r.random()
        if not registered or choice < 0.2:
            op = ["add", "--jobs", "8", src]
            if registered and r.random() < 0.3:
                run(env, "remove-dir", src)
        elif choice < 0.6:
            if r.random() < 0.5:
                shutil.rmtree(targets[0], ignore_errors=True)
                op = ["restore", "--jobs", "8", src, targets[0]]
            else:
                op = ["restore", "--jobs", "8", "--overwrite", src, targets[1]]
        else:
            tree.mutate()
            op = ["apply", "--jobs", "8"]
        p = subprocess.Popen([CLI, *op], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL)
        time.sleep(r.uniform(0, 1.1 * took[op[0]]))
        if p.poll() is None:
            p.send_signal(signal.SIGKILL)
            kills += 1
            killed[op[0]] = killed.get(op[0], 0) + 1
        else:
            finished += 1
        p.wait()
        what = f"after {' '.join(op[:1])} #{kills}"
        judge(home, tree, what)
        for target in targets:
            judge_target(target, src, tree, what)
        # The next run, whatever it is, removes what the killed one left:
        # in the store, and in every folder it restored into.
        after = "check" if r.random() < 0.3 else "apply"
        run(env, after, "--jobs", "8")
        left = left_behind(tree, src, home, targets)
        check(not left, f"{what}: nothing of the killed run left after the next run ({after}): {left[:4]}")
        check(not os.listdir(os.path.join(tmp, "t")), f"{what}: nothing in the temporary folder")
        # Converging: an action run (and the add a killed first add did not
        # finish, so that the next kill may fall on any command), then a
        # check that lists nothing.
        run(env, "apply", "--jobs", "8")
        with open(os.path.join(home, "BackUp.ini"), "rb") as f:
            if (src + "\r\n").encode() not in f.read():
                run(env, "add", "--jobs", "8", src)
        out = run(env, "check").stdout.decode("utf-8").splitlines()
        check(out == [NO_CHANGES], f"{what}: the check after the next action run lists nothing: {out[:4]}")
        lines = judge(home, tree, what + ", converged")
        with open(os.path.join(home, "BackUp.ini"), "rb") as f:
            registered = (src + "\r\n").encode() in f.read()
        if registered:
            for line in lines:
                name, _, stamp = line.rpartition("=")
                check(os.path.exists(name) and stamp_text(os.stat(name).st_mtime) == stamp,
                      f"{what}: converged, the line {line} gives the file's stamp")
    print(f"kills: {kills} ({', '.join(f'{k} {v}' for k, v in sorted(killed.items()))}), "
          f"runs that ended before their kill: {finished}, seed {SEED}")
    check(kills >= KILLS, f"kills made: {kills}")

if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("ok")
