#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every source file of the project that
# the build tree compiles. Usage: scripts/lint.sh BUILD_DIR [JOBS]. Exits 1 on any finding.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: lint.sh BUILD_DIR [JOBS]}" && pwd)
jobs=${2:-$(nproc)}
db="$build/compile_commands.json"
[ -f "$db" ] || { echo "lint: $db is missing; configure the build first" >&2; exit 2; }

# The project's own sources, in a fixed order; generated files in the build tree are left out.
mapfile -t files < <(python3 - "$db" "$root" "$build" <<'PY'
import json, sys
db, root, build = sys.argv[1], sys.argv[2] + "/", sys.argv[3] + "/"
names = {e["file"] for e in json.load(open(db))}
for name in sorted(names):
    if name.startswith(root) and not name.startswith(build):
        print(name)
PY
)
[ ${#files[@]} -gt 0 ] || { echo "lint: no project sources in $db" >&2; exit 2; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The compile commands without the precompiled headers of the test programs: clang cannot
# read GCC's, and parses the headers themselves instead.
mkdir "$out/db"
python3 - "$db" "$out/db/compile_commands.json" <<'PY'
import json, re, sys
entries = json.load(open(sys.argv[1]))
for e in entries:
    e["command"] = re.sub(r" -Winvalid-pch| -include \S*cmake_pch\.hxx", "", e["command"])
json.dump(entries, open(sys.argv[2], "w"))
PY
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -I{} sh -c \
    'clang-tidy --quiet --extra-arg=-Wno-unknown-warning-option -p "$1" "$2" >"$3/$(echo "$2" | tr / _).log" 2>&1 || true' \
    _ "$out/db" {} "$out"

# clang-tidy counts the warnings it suppressed outside the project; only findings are kept.
findings=$(cat "$out"/*.log | grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' \
    | grep -v -E '^Suppressed [0-9]+ warnings|^Use -header-filter|^Error while processing' || true)
if [ -n "$findings" ]; then
    echo "$findings"
    count=$(echo "$findings" | grep -E '^/.*:[0-9]+:[0-9]+: (warning|error):' | sort -u | wc -l)
    echo "lint: $count finding(s) in ${#files[@]} files checked (.clang-tidy lists the checks)" >&2
    exit 1
fi
echo "lint: ${#files[@]} files clean"
