#!/usr/bin/env bash
# The store's data path, whole process beside whole process, every pair run
# interleaved (ours, peer, ours, peer, ...) REPS times (default 3), with the
# median of the wall-clock ratios and their range, the CPU times (user +
# system) and the largest resident set of each side:
#
#   add         zapaslon-cli add TREE (all cores)  beside  zip -r -q -6
#   add, 1 core the same, both under taskset -c 0
#   incremental 1 % of the files rewritten, then
#               zapaslon-cli apply                 beside  zip -r -q -6 -u
#   restore     all files but one deleted, then
#               zapaslon-cli apply (restores them) beside  unzip -q
#   check       100 000 unchanged files:
#               zapaslon-cli check                 beside  find -printf
#   big runs    adding the 100 000 files, and an action run of 20 000
#               replacements among them (max RSS is what they are for)
#
# The 10 000-file tree: mixed sizes (log-uniform, 40 bytes to 400 KiB),
# about 200 MiB, half text and half binary (a quarter random, a quarter
# half-random), in 100 directories. Every restore is compared with the
# original (diff -r, and every file's modification second and mode), every
# store file above 150 bytes is tested by unzip -t. The load average at the
# start and at the end is printed with the table. The 100 000-file tree: small text files in 1 000 directories.
#
# The machine may be shared: the ratios of interleaved runs and their
# ranges are what to read, not single times. The page cache is not
# dropped (that would need root and hit everyone else), so every run reads
# warm sources.
#
# usage: bench/store.sh [ZAPASLON-CLI] [WORK-DIR]
#   default: build/release/cli/zapaslon-cli, a new folder in $TMPDIR;
#   REPS=N for the number of pairs, BIG=0 leaves out the 100 000-file part.
set -euo pipefail
cd "$(dirname "$0")/.."
CLI=$(realpath "${1:-${ZAPASLON_BUILD:-build/release}/cli/zapaslon-cli}")
WORK=${2:-$(mktemp -d "${TMPDIR:-/tmp}/zapaslon-bench-store-XXXXXX")}
mkdir -p "$WORK"
WORK=$(realpath "$WORK")
trap 'rm -rf "$WORK"' EXIT
export CLI WORK REPS=${REPS:-3} BIG=${BIG:-1}

python3 - <<'PY'
import math, os, random, resource, shutil, statistics, subprocess, sys, time

CLI, WORK, REPS, BIG = os.environ["CLI"], os.environ["WORK"], int(os.environ["REPS"]), os.environ["BIG"] != "0"
ENV = dict(os.environ, TZ="UTC")


def measure(cmd, env=None, cwd=None, prefix=()):
    """Runs cmd in a fresh python, so that the resource figures are of cmd
    alone: wall s, cpu s (user + system), max RSS MiB."""
    probe = ("import resource, subprocess, sys, time\n"
             "t = time.perf_counter()\n"
             "p = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\n"
             "w = time.perf_counter() - t\n"
             "r = resource.getrusage(resource.RUSAGE_CHILDREN)\n"
             "print(w, r.ru_utime + r.ru_stime, r.ru_maxrss / 1024, p.returncode)\n")
    out = subprocess.run([sys.executable, "-c", probe, *prefix, *cmd], env=env or ENV, cwd=cwd,
                         capture_output=True, text=True).stdout.split()
    return float(out[0]), float(out[1]), float(out[2]), int(out[3])


rows = []


def pair(name, ours, peer, setup=None, after=None):
    """REPS interleaved pairs: setup(), ours(), peer(), after() each time."""
    o, p = [], []
    for i in range(REPS):
        if setup:
            setup(i)
        o.append(ours())
        p.append(peer())
        if after:
            after(i)
    ratios = [a[0] / b[0] for a, b in zip(o, p)]
    rows.append((name, statistics.median(a[0] for a in o), statistics.median(b[0] for b in p),
                 statistics.median(ratios), min(ratios), max(ratios), statistics.median(a[1] for a in o),
                 statistics.median(b[1] for b in p), max(a[2] for a in o), max(b[2] for b in p)))
    print(f"  {name}: ours {[round(a[0], 2) for a in o]} peer {[round(b[0], 2) for b in p]}", file=sys.stderr)


def make_tree(root):
    r = random.Random(20261219)
    words = ("архив store файл копия data zapaslon backup каталог check restore 12345 "
             "the quick brown fox jumps over lazy dog\n").split(" ")
    text = " ".join(r.choice(words) for _ in range(400000)).encode()  # ~2.6 MiB of text
    noise = r.randbytes(8 << 20)
    sizes = [int(math.exp(r.uniform(math.log(40), math.log(400 << 10)))) for _ in range(10000)]
    scale = (200 << 20) / sum(sizes)
    for i, s in enumerate(sizes):
        s = max(1, int(s * scale))
        kind = i % 4
        if kind < 2:
            o = r.randrange(0, len(text) - s) if s < len(text) else 0
            data = (text * (s // len(text) + 1))[o:o + s]
        elif kind == 2:
            o = r.randrange(0, len(noise) - s)
            data = noise[o:o + s]
        else:
            o = r.randrange(0, len(noise) - s)
            data = bytes(a & b for a, b in zip(noise[o:o + s], (b"\xff\x00" * s)[:s]))
        d = os.path.join(root, f"d{i % 100:02d}")
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, f"f{i:05d}" + (".txt" if kind < 2 else ".bin")), "wb") as f:
            f.write(data)


def fresh_home(name):
    home = os.path.join(WORK, name)
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    env = dict(ENV, ZAPASLON_HOME=home, XDG_CONFIG_HOME=os.path.join(WORK, "config"))
    subprocess.run([CLI, "settings", "AutoRun=0"], env=env, capture_output=True)
    return home, env


load_before = os.getloadavg()
src = os.path.join(WORK, "src")
tree = os.path.join(src, "Tree")
make_tree(tree)
total = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(tree) for f in fs)
subprocess.run(["sync"])
zipfile_ = os.path.join(WORK, "tree.zip")
state = {}


def add_setup(i):
    state["home"], state["env"] = fresh_home("home")
    if os.path.exists(zipfile_):
        os.remove(zipfile_)


def add_pair(name, prefix=()):
    pair(name, lambda: measure([CLI, "add", tree], state["env"], prefix=prefix),
         lambda: measure(["zip", "-r", "-q", "-6", zipfile_, "Tree"], cwd=src, prefix=prefix), add_setup)


add_pair("add (all cores) / zip -r -6", ())
add_pair("add (taskset -c 0) / zip -r -6", ("taskset", "-c", "0"))

# The store of the last add: every archive passes unzip -t.
bad = 0
for d, _, fs in os.walk(os.path.join(state["home"], "BackUp")):
    for f in fs:
        p = os.path.join(d, f)
        if f.endswith(".zbak") and os.path.getsize(p) > 150:
            bad += subprocess.run(["unzip", "-tqq", p], capture_output=True).returncode != 0
store_size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(os.path.join(state["home"], "BackUp"))
                 for f in fs if f.endswith(".zbak"))
zip_size = os.path.getsize(zipfile_)

files = sorted(os.path.join(d, f) for d, _, fs in os.walk(tree) for f in fs)
clock = [int(time.time()) + 100]  # newer than every entry, or zip -u would keep the old ones


def change_one_percent(i):
    r = random.Random(i)
    clock[0] += 10
    for p in r.sample(files, len(files) // 100):
        with open(p, "r+b") as f:
            f.write(r.randbytes(32))
        os.utime(p, (clock[0], clock[0]))


pair("incremental 1 % (apply / zip -u)", lambda: measure([CLI, "apply"], state["env"]),
     lambda: measure(["zip", "-r", "-q", "-6", "-u", zipfile_, "Tree"], cwd=src), change_one_percent)

# A full restore: every file but one is gone (an emptied directory counts as
# unavailable), the action run brings them back from the store.
original = os.path.join(WORK, "original")
shutil.copytree(tree, original, copy_function=shutil.copy2)
restore_ok = []


def restore_setup(i):
    for p in files[1:]:
        os.remove(p)
    shutil.rmtree(os.path.join(WORK, "unzipped"), ignore_errors=True)


def same_dates_and_modes(a, b):
    """Every file below a has a file below b with its modification second
    and permission bits."""
    for d, _, fs in os.walk(a):
        for f in fs:
            x = os.stat(os.path.join(d, f))
            y = os.stat(os.path.join(b, os.path.relpath(d, a), f))
            if int(x.st_mtime) != int(y.st_mtime) or x.st_mode & 0o7777 != y.st_mode & 0o7777:
                return False
    return True


def restore_after(i):
    same = subprocess.run(["diff", "-r", original, tree], capture_output=True).returncode == 0
    same = same and same_dates_and_modes(original, tree)
    peer = subprocess.run(["diff", "-r", original, os.path.join(WORK, "unzipped", "Tree")],
                          capture_output=True).returncode == 0
    restore_ok.append(same and peer)


pair("restore (apply / unzip -q)", lambda: measure([CLI, "apply"], state["env"]),
     lambda: measure(["unzip", "-q", zipfile_, "-d", os.path.join(WORK, "unzipped")]), restore_setup, restore_after)

big = {}
if BIG:
    shutil.rmtree(src)
    shutil.rmtree(original)
    many = os.path.join(src, "Many")
    for i in range(100000):
        d = os.path.join(many, f"d{i // 100:04d}")
        if i % 100 == 0:
            os.makedirs(d)
        with open(os.path.join(d, f"f{i:06d}.txt"), "wb") as f:
            f.write((b"line %d of file %d\n" % (i, i)) * (10 + i % 30))
    subprocess.run(["sync"])
    home, env = fresh_home("home")
    big["add 100 000 files"] = measure([CLI, "add", many], env)
    pair("check 100 000 unchanged / find -printf", lambda: measure([CLI, "check"], env),
         lambda: measure(["find", many, "-printf", "%p %T@ %s\n"]))
    all_files = sorted(os.path.join(d, f) for d, _, fs in os.walk(many) for f in fs)
    for p in all_files[::5]:
        os.utime(p, (1710000000, 1710000000))
    big["apply 20 000 replacements"] = measure([CLI, "apply"], env)

print(f"tree: 10000 files, {total / 1048576:.1f} MiB; {REPS} interleaved pairs each; shared machine; "
      f"load average {load_before[0]:.1f} at the start, {os.getloadavg()[0]:.1f} at the end")
print(f"{'':40} {'ours s':>7} {'peer s':>7} {'ratio':>6} {'range':>11} {'ours cpu':>9} {'peer cpu':>9} "
      f"{'ours RSS':>9} {'peer RSS':>9}")
for name, ow, pw, rm, rlo, rhi, oc, pc, orss, prss in rows:
    print(f"{name:40} {ow:7.2f} {pw:7.2f} {rm:6.2f} {rlo:5.2f}-{rhi:<5.2f} {oc:9.2f} {pc:9.2f} "
          f"{orss:7.0f}Mi {prss:7.0f}Mi")
for name, (w, c, rss, status) in big.items():
    print(f"{name:40} {w:7.2f} s wall, {c:.2f} s cpu, max RSS {rss:.0f} MiB (exit {status})")
print(f"size: store {store_size / 1048576:.1f} MiB, tree.zip {zip_size / 1048576:.1f} MiB; "
      f"store files failing unzip -t: {bad}; restores identical to the original (with dates and modes): {all(restore_ok)}")
sys.exit(0 if bad == 0 and all(restore_ok) else 1)
PY
