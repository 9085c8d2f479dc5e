#!/bin/bash
# The speed benchmarks of docs/latency.md and docs/scale.md in one run, one after the other, as
# root: each program's output, its wall time and the load average before and after it go to
# standard output. The environment goes on to sandpiper-cli, so
# `SANDPIPER_READ_AHEAD=off bench/speed.sh` measures the direct path. About 15 minutes here.
#
#   bench/speed.sh [BUILD_FOLDER]          (default: ./build)
set -u
build=${1:-build}
if [ "$(id -u)" -ne 0 ]; then
    echo "bench/speed.sh starts Samba servers in network namespaces and needs root" >&2
    exit 2
fi
status=0
step() {
    echo "== $* (start $(date -u +%T), load average $(cut -d' ' -f1-3 /proc/loadavg))"
    local start=$SECONDS
    "$@" || status=1
    echo "== $1 took $((SECONDS - start)) s (load average $(cut -d' ' -f1-3 /proc/loadavg))"
    echo
}
# One PC beside reg.py and net: flat trees, then nested ones.
step "$build/bench/smb/bench_tools" 3 90 300 1000 3000
step "$build/bench/smb/bench_tools" --nested 3 90 300 1000
# Round trips through the delaying relay, 0 and 10 ms one way (20 ms round trip).
step "$build/bench/smb/bench_latency" --no-reg-py --one-way 0,10 3 0 300
# The batch over 40 live PCs among dead rows at --jobs 16, 64 and 256, then 10,000 rows.
step "$build/bench/batch/bench_batch_live"
# Rows that cannot be surveyed, and the sweep of 400 addresses beside nmap.
step "$build/bench/reach/bench_reach"
exit $status
