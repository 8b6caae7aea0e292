#!/usr/bin/env bash
# Installs the Debian packages of tools/packages.txt in the groups named that
# dpkg says are missing: as root directly, otherwise through sudo; where
# neither can, one line names the packages to install and the exit status
# is 1. Works with no standard input (apt-get runs non-interactively).
#   bash tools/install-packages.sh build          what building needs
#   bash tools/install-packages.sh build test     what the tests need too
# ASYM_PACKAGES_FILE=FILE reads another list of the same form.
set -euo pipefail
list=${ASYM_PACKAGES_FILE:-$(dirname "$0")/packages.txt}
if [ $# -eq 0 ]; then
  echo "usage: bash tools/install-packages.sh GROUP..." >&2
  exit 2
fi

missing=()
while read -r package group _; do
  case $package in '' | '#'*) continue ;; esac
  for wanted in "$@"; do
    if [ "$group" = "$wanted" ] && ! dpkg -s "$package" > /dev/null 2>&1; then
      missing+=("$package")
    fi
  done
done < "$list"
[ ${#missing[@]} -eq 0 ] && exit 0

cannot_install() {
  echo "missing Debian packages: ${missing[*]}; install them as root with: apt-get install ${missing[*]}" >&2
  exit 1
}
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo > /dev/null 2>&1; then
  as_root=(sudo)
else
  cannot_install
fi
echo "Installing the missing Debian packages: ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq < /dev/null || cannot_install
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" < /dev/null \
  || cannot_install
