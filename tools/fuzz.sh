#!/usr/bin/env bash
# Builds the fuzz targets in fuzz/ with clang's libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs each for a bounded time; then
# fuzzes each reader of the companion (tests/asym/fuzz, Hypothesis) for as long.
#   bash tools/fuzz.sh                 every target for 15 seconds (part of tools/test.sh)
#   bash tools/fuzz.sh 600             every target for ten minutes (the longer run)
#   bash tools/fuzz.sh 60 fields       one target
#   bash tools/fuzz.sh 60 asym         every reader of the companion
#   bash tools/fuzz.sh 60 asym-matrix  one reader of the companion
# Each C++ run starts from the seed corpus fuzz/corpus/<target>/ (which holds
# every input that ever failed, so those are replayed first) plus what
# earlier runs found, kept in build-fuzz/corpus/<target>/. A failing input is
# written to build-fuzz/artifacts/; the script then stops with status 1.
# A reader of the companion is fuzzed in rounds of ASYM_FUZZ_EXAMPLES
# (default 50) random examples until its time is spent; the ordinary test
# run replays tests/asym/fuzz/regressions/ first, and a failing input is
# added there as regressions/<reader>/fuzz-<hash>.<ext>.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-15}
shift || true
cpp_targets=(alignment_reader matrix_intake whole_number fields)
asym_readers=(fasta clustal phylip stockholm nexus maf msf pairs_file whole_counts real_counts
              matrix tally_report fit_report pairs_table property groups plan newick)
targets=()
readers=()
for target in "$@"; do
  case $target in
    asym) readers+=("${asym_readers[@]}") ;;
    asym-*) readers+=("${target#asym-}") ;;
    *) targets+=("$target") ;;
  esac
done
if [ $# -eq 0 ]; then
  targets=("${cpp_targets[@]}")
  readers=("${asym_readers[@]}")
fi

out=build-fuzz
mkdir -p "$out/artifacts"
summary=()

# One reader of the companion for $seconds seconds, in rounds.
fuzz_reader() {
  local reader=$1 folder=$out/asym
  local count=$folder/$reader.count keep=$folder/keep log=$folder/$reader.log
  mkdir -p "$folder"
  : > "$count"
  rm -rf "$keep"
  local end=$((SECONDS + seconds)) rounds=0
  while [ $SECONDS -lt $end ] || [ $rounds -eq 0 ]; do
    rounds=$((rounds + 1))
    if ! ASYM_FUZZ_PROFILE=long ASYM_FUZZ_LOG=$count ASYM_FUZZ_KEEP=$keep ASYM_BIN_DIR=${ASYM_BIN_DIR:-build/bin} \
        PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider -x \
        tests/asym/fuzz -k "test_mutated and $reader" > "$log" 2>&1; then
      echo "companion reader $reader FAILED:" >&2
      for failing in "$keep"/"$reader".*; do
        [ -e "$failing" ] || continue
        local kept=tests/asym/fuzz/regressions/$reader/fuzz-$(sha1sum "$failing" | cut -c1-12).${failing##*.}
        mkdir -p "$(dirname "$kept")"
        cp "$failing" "$kept"
        echo "the failing input is kept as $kept" >&2
      done
      tail -n 60 "$log" >&2
      exit 1
    fi
  done
  summary+=("$(printf '%-18s %10s examples in %ss (companion, %s rounds)' "$reader" \
    "$(wc -l < "$count")" "$seconds" "$rounds")")
}

if [ ${#targets[@]} -eq 0 ]; then
  for reader in "${readers[@]}"; do fuzz_reader "$reader"; done
  printf 'fuzzing passed:\n'
  printf '  %s\n' "${summary[@]}"
  exit 0
fi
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
for reader in "${readers[@]}"; do fuzz_reader "$reader"; done
printf 'fuzzing passed:\n'
printf '  %s\n' "${summary[@]}"
