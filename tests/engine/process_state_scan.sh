#!/bin/sh
# The engine and the core hold no call that changes the process's current
# directory or its umask: runs in several threads would disturb each other.
#   process_state_scan.sh DIR...   lists every such call in the C++ sources
#                                  of the DIRs; fails when there is one
# Before the scan the rule is tried on probe files made here (one call of
# each kind, and a clean file), so that a pattern that no longer matches
# fails the test instead of passing it.
set -u
pattern='(^|[^A-Za-z0-9_])(chdir|fchdir|umask|setCurrentDirectory)[[:space:]]*\('

scan() {
  grep -rEn --include='*.cpp' --include='*.h' "$pattern" "$@"
}

probe=$(mktemp -d "${TMPDIR:-/tmp}/zapaslon-scan-XXXXXX") || exit 2
trap 'rm -rf "$probe"' EXIT
printf 'int f() { return ::chdir("/"); }\n' > "$probe/a.cpp"
printf 'void g(int fd) { fchdir(fd); }\n' > "$probe/b.h"
printf 'void h() { mode_t m = ::umask (022); }\n' > "$probe/c.cpp"
printf 'void k() { platform::fs().setCurrentDirectory(dir); }\n' > "$probe/d.cpp"
printf '// The run never changes the current directory.\nint ourchdir_count(int);\n' > "$probe/clean.cpp"
for f in a.cpp b.h c.cpp d.cpp; do
  if ! scan "$probe/$f" >/dev/null; then echo "the rule misses the call in probe $f"; exit 1; fi
done
if scan "$probe/clean.cpp" >/dev/null; then echo "the rule takes a clean probe for a call"; exit 1; fi

if found=$(scan "$@"); then
  echo "calls that change process-wide state:"
  echo "$found"
  exit 1
fi
echo ok
