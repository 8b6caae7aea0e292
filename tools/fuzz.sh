#!/usr/bin/env bash
# Builds the fuzz targets in fuzz/ with clang's libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs each for a bounded time.
#   bash tools/fuzz.sh                 every target for 15 seconds (part of tools/test.sh)
#   bash tools/fuzz.sh 600             every target for ten minutes (the longer run)
#   bash tools/fuzz.sh 60 fields       one target
# Each run starts from the seed corpus fuzz/corpus/<target>/ (which holds
# every input that ever failed, so those are replayed first) plus what
# earlier runs found, kept in build-fuzz/corpus/<target>/. A failing input is
# written to build-fuzz/artifacts/; the script then stops with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-15}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(alignment_reader matrix_intake whole_number fields)

# The project files each target tests; every target also links the failure
# routine that hands a run-time error back to the target.
sources_of() {
  case "$1" in
    alignment_reader) echo tally/alignment_reader.cpp tally/alignment_reader_plain.cpp common/alphabet.cpp ;;
    matrix_intake) echo fitting/matrix_intake.cpp common/whole_number.cpp ;;
    whole_number) echo common/console.cpp common/whole_number.cpp ;;
    fields) echo common/fields.cpp ;;
    *) echo "unknown fuzz target $1" >&2; exit 2 ;;
  esac
}

CXX=${FUZZ_CXX:-clang++}
# The same floating-point rules as the programs' own build: no fused
# multiply-add, so the formatted digits are those the programs print.
# The shim stands in for std::source_location, which clang 14 lacks here.
flags=(-std=c++20 -g -O1 -I. -include fuzz/source_location_shim.h -ffp-contract=off -fno-fast-math
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
out=build-fuzz
mkdir -p "$out/artifacts"

build() {
  local target=$1 binary=$out/$1
  local inputs=(fuzz/${target}_fuzz.cpp fuzz/failure_for_fuzzing.cpp $(sources_of "$target"))
  # Rebuilt only when a source or header is newer than the binary.
  if [ -x "$binary" ] && [ -z "$(find fuzz common tally fitting -newer "$binary" \( -name '*.cpp' -o -name '*.h' \) -print -quit)" ]; then
    return 0
  fi
  "$CXX" "${flags[@]}" "${inputs[@]}" -o "$binary.tmp" && mv "$binary.tmp" "$binary"
}

pids=()
for target in "${targets[@]}"; do
  build "$target" > "$out/$target.build.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "fuzz target ${targets[$i]} does not build:" >&2
    cat "$out/${targets[$i]}.build.log" >&2
    failed=1
  fi
done
[ $failed -eq 0 ] || exit 1

summary=()
for target in "${targets[@]}"; do
  mkdir -p "$out/corpus/$target" "fuzz/corpus/$target"
  log=$out/$target.log
  # -timeout: an input that takes more than ten seconds is a hang.
  if ! "$out/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$out/artifacts/$target-" "$out/corpus/$target" "fuzz/corpus/$target" > "$log" 2>&1; then
    echo "fuzz target $target FAILED; the failing input is in $out/artifacts/:" >&2
    tail -n 60 "$log" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  summary+=("$(printf '%-18s %10s executions in %ss, corpus %s inputs' "$target" "$runs" "$seconds" \
    "$(ls "$out/corpus/$target" | wc -l)")")
done
printf 'fuzzing passed:\n'
printf '  %s\n' "${summary[@]}"
