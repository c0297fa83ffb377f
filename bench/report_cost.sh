#!/usr/bin/env bash
# What the recovery report costs: recovery of every deleted file of a FAT32
# image with and without hashing (SHA-256 of each file as it is written),
# byte runs, report.csv/report.xml and original times, same files, same
# run, turns taken. Prints the ratio of each way to the plain copy.
#
#   bench/report_cost.sh [BUILD] [WORKDIR] [RUNS]
#
# Three rounds: the image read from the page cache (the copy at its
# cheapest, so hashing weighs most), then read from the disk before every
# run (the image's pages dropped from the cache), then, where nbdkit and
# nbdfuse are installed, read through a medium at about 90 MB/s (a USB 3
# stick or a memory card): nbdkit's delay filter holds every read for 1 ms,
# as a medium's transfer does, without using the processor.
# The image (1 GiB FAT32 with 4 KiB clusters: 120 files of 4 MiB and 2,000
# of 48 KiB, about 600 MB, deleted from their folders) is made once in
# WORKDIR and kept. The recovered files go to WORKDIR as well, so the
# figures are those of the disk behind it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
work=${2:-/tmp/mendwell-report-bench}
runs=${3:-5}
export PATH="$PATH:/usr/sbin:/sbin" MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
mkdir -p "$work"
image=$work/report_cost2.img

if [ ! -f "$image" ]; then
  src=$work/src
  rm -rf "$src"
  mkdir -p "$src/big" "$src/small"
  head -c $((120 * 4 * 1048576)) /dev/urandom | split -b $((4 * 1048576)) -a 3 -d --additional-suffix=.bin - "$src/big/photo"
  head -c $((2000 * 48 * 1024)) /dev/urandom | split -b $((48 * 1024)) -a 4 -d --additional-suffix=.bin - "$src/small/note"
  truncate -s 1G "$image.tmp"
  mkfs.fat -F 32 -s 8 -n REPORTCOST "$image.tmp" >/dev/null
  mmd -i "$image.tmp" ::/big ::/small
  mcopy -i "$image.tmp" "$src"/big/* ::/big/
  mcopy -i "$image.tmp" "$src"/small/* ::/small/
  mdel -i "$image.tmp" '::/big/*' '::/small/*'
  rm -rf "$src"
  mv "$image.tmp" "$image"
fi

# Scan logs go to a folder of the benchmark's own.
export XDG_DATA_HOME=$work/data
echo "== image in the page cache"
cat "$image" > /dev/null
"$build/bin/recover_bench" "$image" "$work" "$runs"
echo
echo "== image read from the disk"
"$build/bin/recover_bench" "$image" "$work" "$runs" --cold

if command -v nbdkit >/dev/null && command -v nbdfuse >/dev/null && [ -e /dev/fuse ]; then
  medium=$work/medium
  mkdir -p "$medium"
  fusermount3 -u "$medium" 2>/dev/null || true  # a mount left by an interrupted run
  trap 'fusermount3 -u "$medium" 2>/dev/null || true' EXIT
  nbdfuse -r "$medium" --command nbdkit -s -r --filter=delay file file="$image" delay-read=1ms &
  for _ in $(seq 50); do [ -e "$medium/nbd" ] && break; sleep 0.1; done
  if [ -e "$medium/nbd" ]; then
    echo
    echo "== image read from a medium at about 90 MB/s (1 ms per read, a USB 3 stick or card)"
    "$build/bin/recover_bench" "$medium/nbd" "$work" "$runs" --cold
  else
    echo "nbdfuse did not start: the medium round is skipped" >&2
  fi
fi
