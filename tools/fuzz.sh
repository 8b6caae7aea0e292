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

out=build-fuzz
mkdir -p "$out/artifacts"
# The targets are built by CMake from the programs' own libraries (see
# fuzz/CMakeLists.txt), with clang, in a build folder of their own.
if [ ! -f "$out/CMakeCache.txt" ]; then
  cmake -S . -B "$out" -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DASYM_FUZZ=ON -DBUILD_TESTING=OFF > "$out/configure.log" 2>&1 || { cat "$out/configure.log" >&2; exit 1; }
fi
if ! cmake --build "$out" -j2 --target "${targets[@]/%/_fuzz}" > "$out/build.log" 2>&1; then
  echo "the fuzz targets do not build:" >&2
  tail -n 60 "$out/build.log" >&2
  exit 1
fi

summary=()
for target in "${targets[@]}"; do
  mkdir -p "$out/corpus/$target" "fuzz/corpus/$target"
  log=$out/$target.log
  # -timeout: an input that takes more than ten seconds is a hang.
  if ! "$out/fuzzers/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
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
