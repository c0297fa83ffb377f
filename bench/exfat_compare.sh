#!/usr/bin/env bash
# Deleted-files scan of an exFAT volume with 50,000 files, a third of them
# deleted: mendwell-cli against The Sleuth Kit's fls -r -d on the same
# image, in one run. Prints both times and the ratio.
#   bench/exfat_compare.sh [FILES] [WORKDIR]
# The image is made once by mkfs.exfat and filled through an exfat-fuse
# mount of a loop device (needs root and /dev/fuse), and kept in WORKDIR
# for later runs.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-50000}
work=${2:-/tmp/mendwell-exfat-bench}
export PATH="$PATH:/usr/sbin:/sbin"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
command -v fls >/dev/null || $sudo apt-get install -y -qq sleuthkit >/dev/null
command -v mkfs.exfat >/dev/null || $sudo apt-get install -y -qq exfatprogs >/dev/null
command -v mount.exfat-fuse >/dev/null || $sudo apt-get install -y -qq exfat-fuse >/dev/null
cmake --build build --target mendwell-cli >/dev/null

mkdir -p "$work"
image=$work/exfat_${files}.img
if [ ! -f "$image" ]; then
  echo "Making $image ($files files)..." >&2
  mnt=$work/mnt
  mkdir -p "$mnt"
  rm -f "$image.tmp"
  truncate -s 1G "$image.tmp"
  mkfs.exfat -c 4K -L BENCH "$image.tmp" >/dev/null
  loop=$($sudo losetup -f --show "$image.tmp")
  trap '$sudo umount "$mnt" 2>/dev/null || true; $sudo losetup -d "$loop"' EXIT
  $sudo mount.exfat-fuse "$loop" "$mnt" 2>/dev/null
  # One process makes every file (FUSE round trips dominate), then deletes
  # every third one.
  python3 - "$mnt" "$files" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
per = 500
paths = []
for i in range(count):
    d = os.path.join(root, "folder%03d" % (i // per))
    if i % per == 0:
        os.makedirs(d, exist_ok=True)
    p = os.path.join(d, "file%05d_with_a_long_name.txt" % i)
    with open(p, "w") as f:
        f.write(("content of file %d\n" % i) * (1 + i % 100))
    paths.append(p)
for i, p in enumerate(paths):
    if i % 3 == 2:
        os.unlink(p)
PY
  sync
  $sudo umount "$mnt"
  $sudo losetup -d "$loop"
  trap - EXIT
  mv "$image.tmp" "$image"
fi

export XDG_DATA_HOME=$work/data
time_of() {  # prints seconds of wall time of the command, its output in out.txt
  local start end
  start=$(date +%s.%N)
  "$@" > "$work/out.txt" 2>/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
cat "$image" > /dev/null  # both tools read from the page cache
mw=$(time_of build/bin/mendwell-cli scan --mode deleted --json "$image")
mw_found=$(grep -c '"deleted":true' "$work/out.txt" || true)
tsk=$(time_of fls -r -d -f exfat "$image")
tsk_found=$(grep -c '^r/r \*' "$work/out.txt" || true)
printf '%-32s %8s %10s\n' tool seconds "deleted files"
printf '%-32s %8.3f %10s\n' "mendwell-cli scan --mode deleted" "$mw" "$mw_found"
printf '%-32s %8.3f %10s\n' "fls -r -d" "$tsk" "$tsk_found"
printf 'ratio mendwell / fls: %.2f\n' "$(echo "$mw / $tsk" | bc -l)"
