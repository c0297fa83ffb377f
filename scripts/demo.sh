#!/usr/bin/env bash
# The main job on a bundled sample: builds mendwell-cli, makes a FAT32 disk
# image holding photos and documents, deletes some of them (and a whole
# folder), then recovers the deleted files into ./recovered and prints the
# summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target mendwell-cli

bash scripts/make-sample.sh
image=sample/sample-fat32.img
echo

rm -rf recovered
build/bin/mendwell-cli recover --mode deleted "$image" --to recovered
echo
echo "Recovered into ./recovered:"
(cd recovered && find . -type f | sort | sed 's|^\./|  |')
