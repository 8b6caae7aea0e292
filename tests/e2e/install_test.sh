#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs both programs from
# there as a user would: by their bare names through PATH (the companion
# command asym too), in a working folder that holds the sample alignment.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix/usr" > /dev/null
for file in bin/Tessivar bin/Molbrint bin/asym share/doc/AsymmetryTools/README.md \
    share/doc/AsymmetryTools/docs/tutorial.md share/doc/AsymmetryTools/docs/indices.png; do
  [ -f "$prefix/usr/$file" ] || { echo "not installed: $file"; exit 1; }
done

# The tree likelihood's C++ sweeps, when built, lie beside the installed package.
if compgen -G "$build/bin/asym_native*.so" > /dev/null; then
  PYTHONPATH="$prefix/usr/share/AsymmetryTools" /usr/bin/python3 -P -c 'import asym_native' \
    || { echo "the installed asym_native does not import"; exit 1; }
fi

mkdir "$prefix/work"
cp "$source/sample/sample.txt" "$prefix/work/"
cd "$prefix/work"
export PATH="$prefix/usr/bin:$PATH"
printf 'sample\nsample-tally\nsample-matrix\nq\n' | Tessivar > tessivar.transcript
cmp sample-tally.txt "$source/tests/e2e/golden/tessivar_sample.report.txt"
cmp sample-matrix.txt "$source/tests/e2e/golden/tessivar_sample.matrix.txt"
printf 'sample-matrix\nsample-fit\n3\n1\nq\n' | Molbrint > molbrint.transcript
grep -q '^The best D-score is ' sample-fit.txt || { echo "Molbrint wrote no fit:"; cat molbrint.transcript; exit 1; }
asym --version | grep -q "^asym [0-9]" || { echo "the installed asym does not start"; exit 1; }
# asym run finds the installed programs beside itself, with nothing of them on PATH.
env PATH=/usr/bin:/bin "$prefix/usr/bin/asym" run "$source/sample/alignments" --sp1 '^human' \
    --sp2 '^mouse' --no-plots --out run > run.transcript 2>&1 \
  || { echo "the installed asym run failed:"; cat run.transcript; exit 1; }
grep -q "^tessivar	$prefix/usr/bin/Tessivar$" run/run.tsv \
  || { echo "asym run did not use the installed Tessivar:"; cat run/run.tsv; exit 1; }
[ -s run/tally.txt ] || { echo "asym run wrote no tally"; exit 1; }
echo "installed into $prefix/usr and ran from there"
