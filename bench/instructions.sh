#!/usr/bin/env bash
# Instructions per unit of the service and of its checked floor, counted by
# valgrind's callgrind: a figure that, unlike times and their ratios, does
# not move between machines. Prints one line per unit:
#   UNIT service=N floor=M
# for send (one SendNotify), post (one record of a burst of 10,000), push
# (one delivery, 100 subscribers), broadcast (one delivery, 100 plugins),
# send-statistics and send-watchdog (one SendNotify with the statistics or
# the watchdog on, against the plain send's floor).
#
# Each case runs twice, at two fixed numbers of iterations
# (notify-bench --counted_iterations); the difference of the two totals,
# divided by the units the extra iterations made, is the count per unit, so
# that start-up, fixtures and the first round's warming cancel out. Every
# thread's instructions count, the worker's and the event loop's included.
#
# Usage: bench/instructions.sh BUILD_DIR   (a Release build with notify-bench)
# JOBS (default 4) runs that many callgrind runs at once; counts do not
# depend on the machine's load. REPEATS: below.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: bench/instructions.sh BUILD_DIR}
bench=$build/bench/notify-bench
if [ ! -x "$bench" ]; then
    echo "instructions.sh: $bench not found: configure with -DNOTIFY_BUILD_BENCH=ON and build notify-bench" >&2
    exit 1
fi
command -v valgrind >/dev/null || "$root/scripts/install-deps.sh" valgrind
jobs=${JOBS:-4}
# Qt seeds its hashes afresh in every process, and the container's probes
# for 100 names, and so the counts of push and broadcast, move with the seed
# (by about 3%): each count is the mean of this many processes. A fixed seed
# (QT_HASH_SEED) would make them exact, but through another hash function
# than the one a host runs with.
repeats=${REPEATS:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# unit, service's case, floor's case, units per iteration, iterations of the
# two runs (few for bursts of 10,000 units, many for single calls).
units=(
    "send BM_SendNotify BM_SendNotifyFloorChecked 1 100000 300000"
    "post BM_PostBurst/10000 BM_PostFloorChecked/10000 10000 4 24"
    "push BM_PushFanout/100/100 BM_PushFanoutFloorChecked/100 10000 4 24"
    "broadcast BM_BroadcastFanout/100 BM_BroadcastFanoutFloorChecked/100 10000 4 24"
    "send-statistics BM_SendNotifyStatistics BM_SendNotifyFloorChecked 1 100000 300000"
    "send-watchdog BM_SendNotifyWatchdog BM_SendNotifyFloorChecked 1 100000 300000"
)

# count CASE ITERATIONS REPEAT: callgrind's total for one run, into $work.
count() {
    local case=$1 iterations=$2 repeat=$3
    local out="$work/${case//\//_}.$iterations.$repeat"
    if ! valgrind --tool=callgrind --callgrind-out-file="$out.callgrind" \
            "$bench" --counted_iterations="$iterations" \
            --benchmark_filter="^counted/$case/iterations:" >"$out.stdout" 2>"$out.log"; then
        echo "instructions.sh: callgrind failed for $case at $iterations iterations:" >&2
        cat "$out.log" >&2
        return 1
    fi
    # One run of exactly one case, or the filter matched nothing.
    if ! grep -q "^counted/$case/iterations:$iterations " "$out.stdout"; then
        echo "instructions.sh: notify-bench ran no case counted/$case" >&2
        return 1
    fi
    awk '/^(summary|totals):/ { print $2; exit }' "$out.callgrind" >"$out.total"
}
export -f count
export bench work

runs=()
for unit in "${units[@]}"; do
    read -r _ service floor _ low high <<<"$unit"
    for repeat in $(seq "$repeats"); do
        runs+=("$service $low $repeat" "$service $high $repeat" "$floor $low $repeat" "$floor $high $repeat")
    done
done
printf '%s\n' "${runs[@]}" | sort -u | xargs -P "$jobs" -L 1 bash -c 'count "$0" "$1" "$2"'

# per_unit CASE UNITS LOW HIGH: the mean over the repeats, rounded.
per_unit() {
    local case=$1 units=$2 low=$3 high=$4 file="$work/${1//\//_}"
    local extra=0 repeat
    for repeat in $(seq "$repeats"); do
        extra=$(( extra + $(cat "$file.$high.$repeat.total") - $(cat "$file.$low.$repeat.total") ))
    done
    local made=$(( repeats * (high - low) * units ))
    echo $(( (extra + made / 2) / made ))
}

for unit in "${units[@]}"; do
    read -r name service floor per low high <<<"$unit"
    echo "$name service=$(per_unit "$service" "$per" "$low" "$high") floor=$(per_unit "$floor" "$per" "$low" "$high")"
done
