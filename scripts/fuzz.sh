#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs each for SECONDS seconds, side by side. Grown corpora stay in build/fuzz/corpus,
# inputs that fail a check land in build/fuzz/findings, logs in build/fuzz/logs.
#   scripts/fuzz.sh SECONDS [TARGET ...]     (targets: state patch fxb banksource midi)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET ...]}
shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(state patch fxb banksource midi)

VESK_FUZZ=1 bash scripts/setup.sh
cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_FUZZ=ON -DVESK_LTO=OFF -DVESK_BUILD_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build/fuzz -j"${JOBS:-6}" --target "${targets[@]/#/vesk_fuzz_}"

mkdir -p build/fuzz/logs build/fuzz/findings
pids=()
for t in "${targets[@]}"; do
    mkdir -p "build/fuzz/corpus/$t"
    # States with a whole bank run to 160 kB; shorter ones find their way through the text
    # far more often, and the seeds hold a short bank.
    limit=()
    [ "$t" = state ] && limit=(-max_len=16384)
    build/fuzz/tests/fuzz/vesk_fuzz_"$t" "build/fuzz/corpus/$t" "tests/fuzz/corpus/$t" "${limit[@]}" \
        -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=4096 -timeout=20 \
        -artifact_prefix="build/fuzz/findings/$t-" >"build/fuzz/logs/$t.log" 2>&1 &
    pids+=($!)
done

status=0
for pid in "${pids[@]}"; do
    wait "$pid" || status=1
done
for t in "${targets[@]}"; do
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build/fuzz/logs/$t.log" | grep -o '[0-9]*$' || echo "?")
    found=$(find build/fuzz/findings -name "$t-*" | wc -l)
    echo "$t: $runs executions, $found findings"
done
exit $status
