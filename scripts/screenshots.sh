#!/usr/bin/env bash
# Pictures of the desktop program for the README: builds mendwell and its
# picture tour, makes the bundled sample image, and walks the main window
# through a whole recovery of it under Xvfb (each page, each progress
# window, the message boxes, the results with a selection), in English
# into docs/screenshots/ and in German into docs/screenshots/de/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if ! command -v xvfb-run >/dev/null || ! command -v xauth >/dev/null; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends xvfb xauth >/dev/null
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target mendwell mendwell-tour
bash scripts/make-sample.sh

sample=$PWD/sample/sample-fat32.img
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
# The sample is the machine's only disk; scan logs go to a throw-away folder.
export MENDWELL_DISKS=$sample XDG_DATA_HOME=$data QT_QPA_PLATFORM=xcb
for lang in English German; do
  out=docs/screenshots
  [ "$lang" = English ] || out=docs/screenshots/de
  mkdir -p "$out"
  rm -f "$out"/*.png
  xvfb-run -a -s "-screen 0 1280x800x24" build/bin/mendwell-tour "$out" "$sample" "$lang"
done
