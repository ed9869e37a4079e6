#!/usr/bin/env python3
"""Adding a directory and an action run with one worker and with eight give
the same store, byte for byte: every store file, the catalogue, BackUp.ini,
the restored files with their dates, and the same change lists and status
lines in the same order.

The tree has nested folders, odd names (blanks, Cyrillic, "=", "*", "?",
"\\", ":", a leading "-", quotes), files of 0, 150 and 151 bytes, files of
several MiB, and a few hundred small and middle-sized ones, so that the
eight workers really work side by side. The action run replaces, adds and
restores.

usage: parallel_cli.py PATH-TO-ZAPASLON-CLI
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

CLI = sys.argv[1]
failures = []
NO_CHANGES = ["Изменений нет..."]


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def run(env, *args, status=0):
    p = subprocess.run([CLI, *args], env=env, capture_output=True)
    check(p.returncode == status, f"{args}: exit {p.returncode}, expected {status}; stderr {p.stderr.decode()!r}")
    return p.stdout.decode("utf-8").splitlines(), p.stderr.decode("utf-8").splitlines()


def write(path, data, mtime):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (mtime, mtime))


def text(n, r):
    words = [b"\xd0\xb0\xd1\x80\xd1\x85\xd0\xb8\xd0\xb2 ", b"store ", b"file ", b"copy\n", b"data ", b"12345 "]
    out = b"".join(r.choice(words) for _ in range(n // 4 + 1))
    return out[:n]


def content(n, r):
    return text(n, r) if r.random() < 0.5 else r.randbytes(n)


def make_tree(src, r, base):
    odd = ["with blank.txt", "кириллица.txt", "a=b=c.txt", "star*.txt", "what?.txt", "back\\slash.txt",
           "co:lon.txt", "-leading.txt", "quote\"s'.txt", ".hidden"]
    files = {}
    files["empty.bin"] = b""
    files["p150.bin"] = r.randbytes(150)
    files["p151.bin"] = r.randbytes(151)
    files["PK-small.bin"] = b"PK\x03\x04" + r.randbytes(40)  # a small file that looks like an archive
    files["big/text4m.txt"] = text(4 << 20, r)
    files["big/random3m.bin"] = r.randbytes(3 << 20)
    for i, name in enumerate(odd):
        files[f"odd names/{name}"] = content(r.choice([0, 10, 150, 151, 3000]), r)
    for i in range(400):
        depth = "/".join(f"n{(i // 7 + k) % 5}" for k in range(1 + i % 4))
        files[f"{depth}/f{i:03d}.dat"] = content(int(r.paretovariate(1.1) * 60) % 300000, r)
    for name, data in files.items():
        write(os.path.join(src, name), data, base + (len(name) % 50) * 2)
    os.makedirs(os.path.join(src, "empty dir", "inner"))
    return files


def mutate(src, files, r, base):
    """Changes, deletes and creates files (with fixed dates), the same way
    for the same generator."""
    names = sorted(files)
    for name in r.sample(names, 40):
        write(os.path.join(src, name), content(r.choice([100, 151, 5000, 80000]), r), base + 4)
    for name in r.sample(names, 25):
        p = os.path.join(src, name)
        if os.path.exists(p):
            os.remove(p)
    for i in range(30):
        write(os.path.join(src, f"new/n{i % 3}/x{i}.txt"), content(r.choice([0, 150, 151, 9000]), r), base + 6)
    write(os.path.join(src, "big/text4m.txt"), text(5 << 20, r), base + 8)


def snapshot(root):
    """Every file below root: relative path -> (bytes, mtime ns, mode); and
    every folder."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        out[rel + "/"] = None
        for n in filenames:
            p = os.path.join(dirpath, n)
            st = os.lstat(p)
            with open(p, "rb") as f:
                out[os.path.join(rel, n)] = (f.read(), st.st_mtime_ns, st.st_mode)
    return out


def store_of(home):
    snap = snapshot(os.path.join(home, "BackUp"))
    # the store's file dates are the sources'; the catalogue's is the run's
    out = {k: (v[0], v[2]) if v else None for k, v in snap.items()}
    # The journal's lines, in their order, without the time each begins with.
    for k, v in out.items():
        if v and os.path.basename(k) == "Journal.txt":
            out[k] = (b"\n".join(l.partition(b"\t")[2] for l in v[0].split(b"\n")), v[1])
    return out


def progress_free(lines):
    return [l for l in lines if not l.rstrip().endswith("%")]


def one_run(tmp, jobs):
    """Adds the tree, changes it, runs the actions: what the store, the tree
    and the output were after each step."""
    home = os.path.join(tmp, f"home{jobs}")
    os.makedirs(home)
    env = dict(os.environ, ZAPASLON_HOME=home, XDG_CONFIG_HOME=os.path.join(tmp, f"config{jobs}"), TZ="UTC")
    run(env, "settings", "AutoRun=0")
    src = os.path.join(tmp, "src", "Docs")
    shutil.rmtree(os.path.join(tmp, "src"), ignore_errors=True)
    base = 1600000000
    files = make_tree(src, random.Random(7), base)
    added = run(env, "add", "--jobs", str(jobs), src)
    after_add = store_of(home)
    mutate(src, files, random.Random(8), base)
    checked = run(env, "check", "--jobs", str(jobs), status=1)
    applied = run(env, "apply", "--jobs", str(jobs))
    after_apply = store_of(home)
    tree = snapshot(src)
    again = run(env, "check")
    check(again[0][-1:] == NO_CHANGES, f"jobs {jobs}: nothing listed after the run: {again[0][:5]}")
    shutil.rmtree(home)
    return {"add out": added[0], "add err": progress_free(added[1]), "store after add": after_add,
            "check": checked, "apply out": applied[0], "apply err": progress_free(applied[1]),
            "store after apply": after_apply, "tree after apply": tree}


with tempfile.TemporaryDirectory(prefix="zapaslon-cli-parallel-") as tmp:
    one = one_run(tmp, 1)
    eight = one_run(tmp, 8)
    for key in one:
        a, b = one[key], eight[key]
        if isinstance(a, dict):
            only = sorted(set(a) ^ set(b))
            check(not only, f"{key}: the same files with 1 and 8 workers, not {only[:5]}")
            differ = sorted(k for k in set(a) & set(b) if a[k] != b[k])
            check(not differ, f"{key}: the same bytes with 1 and 8 workers, not {differ[:5]}")
        else:
            check(a == b, f"{key}: the same with 1 and 8 workers:\n{a[:8]}\n{b[:8]}")
    zbaks = [k for k, v in eight["store after apply"].items() if v and k.endswith(".zbak")]
    check(len(zbaks) > 400, f"store files made: {len(zbaks)}")
    check(any(k.endswith("BackUp.bak") for k in eight["store after add"]), "a catalogue was written")
    check(any("кириллица.txt" in k for k in zbaks) and any("a=b=c.txt" in k for k in zbaks),
          "the odd names are stored")
    # The change list had all three kinds, so that the run replaced, added
    # and restored side by side.
    listed = "\n".join(one["check"][0])
    check(" : изменен!" in listed and " : удален!" in listed and " : создан!" in listed,
          f"the check listed changed, deleted and created files: {one['check'][0][:5]}")
    store = os.path.join(tmp, "judge")
    os.makedirs(store)
    bad = []
    for k in zbaks:
        data = eight["store after apply"][k][0]
        if data[:4] == b"PK\x03\x04":
            path = os.path.join(store, "t.zip")
            with open(path, "wb") as f:
                f.write(data)
            if subprocess.run(["unzip", "-tqq", path], capture_output=True).returncode != 0:
                bad.append(k)
    check(not bad, f"every archive passes unzip -t: {bad[:5]}")

if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("ok")
