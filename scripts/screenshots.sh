#!/usr/bin/env bash
# Pictures of the desktop program for the README: builds mendwell and its
# picture tour, makes the bundled sample image, and walks the main window
# through a whole recovery of it under Xvfb (each page, each progress
# window, the message boxes, the results with a selection, the preview of
# each kind of file: the sample's pictures and text, and a second small
# image with a deleted document, PDF, archive and video), in English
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
# The second image: files of each preview kind, deleted from a FAT16 volume.
python3 tests/preview/make_preview_files.py "$data/files" >/dev/null
preview=$data/preview-sample.img
truncate -s 32M "$preview"
mkfs.fat -F 16 -n PREVIEW "$preview" >/dev/null
export MTOOLS_SKIP_CHECK=1 PATH="$PATH:/usr/sbin:/sbin"
mcopy -i "$preview" "$data/files/letter.docx" "$data/files/page.pdf" "$data/files/files.zip" \
  "$data/files/clip.mp4" ::/
mdel -i "$preview" ::/letter.docx ::/page.pdf ::/files.zip ::/clip.mp4
rm -rf "$data/files"
# The sample is the machine's only disk; scan logs go to a throw-away folder.
export MENDWELL_DISKS=$sample XDG_DATA_HOME=$data QT_QPA_PLATFORM=xcb
for lang in English German; do
  out=docs/screenshots
  [ "$lang" = English ] || out=docs/screenshots/de
  mkdir -p "$out"
  rm -f "$out"/*.png
  xvfb-run -a -s "-screen 0 1280x800x24" build/bin/mendwell-tour "$out" "$sample" "$lang" "$preview"
done
