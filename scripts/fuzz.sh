#!/usr/bin/env bash
# Fuzzes with libFuzzer, under AddressSanitizer and UndefinedBehaviorSanitizer, each target for
# the given number of seconds (default 60): the client's reply parser and reply decoding, the
# service's request parser, bank file reader, class file reader, form bodies and bank zips.
#   scripts/fuzz.sh [seconds] [target...]    targets: fuzz_parsereply fuzz_bytestotext
#                                            fuzz_requestparser fuzz_bankfile fuzz_classfile
#                                            fuzz_multipart fuzz_bankzip (default all)
# Builds in build-fuzz/ with clang. Inputs that found something new are kept in
# build-fuzz/corpus/<target>/, so a later run goes on from there; a finding is written to
# build-fuzz/findings/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_parsereply fuzz_bytestotext fuzz_requestparser fuzz_bankfile fuzz_classfile
                                     fuzz_multipart fuzz_bankzip)
# Each target's seeds and dictionary.
declare -A seeds=([fuzz_parsereply]=corpus [fuzz_bytestotext]=corpus [fuzz_requestparser]=corpus-requests
                  [fuzz_bankfile]=corpus-bank [fuzz_classfile]=corpus-class
                  [fuzz_multipart]=corpus-multipart [fuzz_bankzip]=corpus-bankzip)
declare -A dicts=([fuzz_parsereply]=reply.dict [fuzz_bytestotext]=reply.dict [fuzz_requestparser]=request.dict
                  [fuzz_bankfile]=bank.dict [fuzz_classfile]=class.dict
                  [fuzz_multipart]=multipart.dict [fuzz_bankzip]=bankzip.dict)
build=build-fuzz

scripts/install-deps.sh
nice -n 10 cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DPRAVOLO_FUZZ=ON >/dev/null
nice -n 10 cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

# A small quarantine still catches a use after free within one input (a few kilobytes) and
# spares the page faults of cycling through the default 256 MB, several times the speed here.
export ASAN_OPTIONS=abort_on_error=1:quarantine_size_mb=16
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
[ -x "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=$symbolizer

mkdir -p "$build/findings"
# Each target is one process for the given time: they run side by side, two at a time or one for
# every two cores, so that the run takes a fraction of the targets' total.
parallel=${PRAVOLO_FUZZ_JOBS:-$(( $(nproc) / 2 > 2 ? $(nproc) / 2 : 2 ))}
fuzz_one() { # TARGET: writes its one-line summary to build-fuzz/TARGET.result
    local target=$1 corpus="$build/corpus/$1" log="$build/$1.log" result=ok
    mkdir -p "$corpus"
    # New inputs go to the first directory, so the seeds in tests/fuzz/corpus stay as they are.
    nice -n 15 "$build/tests/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
        -print_final_stats=1 -dict="tests/fuzz/${dicts[$target]}" -artifact_prefix="$build/findings/$target-" \
        "$corpus" "tests/fuzz/${seeds[$target]}" >"$log" 2>&1 || result=FAILED
    local runs rate
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    printf '%-18s %-6s %12s executions %8s exec/s\n' "$target" "$result" "${runs:-?}" "${rate:-?}" >"$build/$target.result"
}
echo "== ${#targets[@]} targets for ${seconds} s each, $parallel at a time"
running=0
for target in "${targets[@]}"; do
    rm -f "$build/$target.result"
    if [ "$running" -ge "$parallel" ]; then wait -n || true; running=$((running - 1)); fi
    fuzz_one "$target" &
    running=$((running + 1))
done
wait

passed=0
failed=0
for target in "${targets[@]}"; do
    if grep -q ' ok ' "$build/$target.result" 2>/dev/null; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "== $target failed:"
        tail -n 40 "$build/$target.log"
    fi
done
for target in "${targets[@]}"; do cat "$build/$target.result" 2>/dev/null || echo "$target: no result"; done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
