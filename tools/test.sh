#!/usr/bin/env bash
# Builds everything and runs the whole test suite. Run from the project root:
#   bash tools/test.sh
# First installs what is missing of what building and testing need
# (tools/packages.txt).
# After the ordinary build and tests come a bounded fuzzing run of every fuzz
# target (tools/fuzz.sh; `bash tools/fuzz.sh 600` is the longer run), and
# the whole suite again, programs included, built with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-packages.sh build test
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"

# The asym companion command, against the programs just built, and its
# type check (mypy.ini names what it checks).
ASYM_BIN_DIR=build/bin PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/asym
PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m mypy

bash tools/fuzz.sh 15

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DASYM_SANITIZE=ON
cmake --build build-asan -j"$(nproc)"
# faketime, which the end-to-end tests put in front of Molbrint, is loaded
# ahead of the sanitizer runtime; that order is harmless here.
ASAN_OPTIONS=verify_asan_link_order=0 ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
