#!/usr/bin/env bash
# Deleted files on a FAT32 volume of 52,000 files, a third of them deleted,
# five of the deleted ones whole folder trees of 720 files whose folders span
# scattered clusters (bench/fat_bench_volume.py makes it once and keeps it in
# WORKDIR): Mendwell against The Sleuth Kit in one run, every tool reading
# the image from the page cache.
#   scan:     mendwell-cli scan --mode deleted --json   against  fls -r -d
#   recovery: mendwell-cli recover --mode deleted       against  tsk_recover
# Prints each tool's wall time, the deleted files it lists under their own
# path, the byte-identical deleted files it writes (each deleted file's
# sha256 is in the manifest; a file counts once), and the ratios.
#   bench/fat_compare.sh [FILES] [WORKDIR]
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-52000}
work=${2:-/tmp/mendwell-fat-bench}
export PATH="$PATH:/usr/sbin:/sbin"
if ! command -v fls >/dev/null || ! command -v tsk_recover >/dev/null; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get install -y -qq sleuthkit >/dev/null
fi
cmake --build build --target mendwell-cli >/dev/null

mkdir -p "$work"
image=$work/fat32_${files}.img
manifest=$image.deleted
if [ ! -f "$image" ] || [ ! -f "$manifest" ]; then
  echo "Making $image ($files files, a few minutes)..." >&2
  python3 bench/fat_bench_volume.py "$image.tmp" "$manifest" "$files"
  mv "$image.tmp" "$image"
fi

export XDG_DATA_HOME=$work/data
rm -rf "$XDG_DATA_HOME"
time_of() {  # OUT COMMAND...: runs the command with its output in OUT, prints the wall time in seconds
  local out=$1 start end
  shift
  start=$(date +%s.%N)
  "$@" > "$out" 2>/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
cat "$image" > /dev/null

mw_scan=$(time_of "$work/mw_scan.json" build/bin/mendwell-cli scan --mode deleted --json "$image")
fls_scan=$(time_of "$work/fls.txt" fls -r -d "$image")
rm -rf "$work/mw_out" "$work/tsk_out"
mw_rec=$(time_of "$work/mw_recover.txt" build/bin/mendwell-cli recover --mode deleted "$image" --to "$work/mw_out")
tsk_rec=$(time_of "$work/tsk_recover.txt" tsk_recover "$image" "$work/tsk_out")

# Listed under the original path; written byte-identical.
python3 - "$manifest" "$work" <<'PY' > "$work/counts.txt"
import hashlib, json, os, sys
manifest, work = sys.argv[1], sys.argv[2]
deleted = [line.rstrip("\n").split("\t") for line in open(manifest)]
paths = {d[0] for d in deleted}
sums = {d[2] for d in deleted}
in_trees = {d[0] for d in deleted if d[3] == "1"}

mw_paths = {"/" + json.loads(line)["path"] for line in open(os.path.join(work, "mw_scan.json"))}
fls_paths = set()
for line in open(os.path.join(work, "fls.txt"), encoding="utf-8", errors="replace"):
    if "\t" in line and line.split()[0].endswith("r"):
        fls_paths.add("/" + line.rstrip("\n").split("\t", 1)[1])

def identical(folder):
    found = set()
    for root, _, names in os.walk(folder):
        for name in names:
            with open(os.path.join(root, name), "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            if digest in sums:
                found.add(digest)
    return len(found)

print(len(deleted), len(in_trees))
print(len(paths & mw_paths), len(in_trees & mw_paths), len(paths & fls_paths), len(in_trees & fls_paths))
print(identical(os.path.join(work, "mw_out")), identical(os.path.join(work, "tsk_out")))
PY
{
  read -r total trees
  read -r mw_listed mw_trees fls_listed fls_trees
  read -r mw_same tsk_same
} < "$work/counts.txt"

echo "$total deleted files, $trees of them in deleted folder trees"
printf '%-40s %8s %24s %16s\n' tool seconds "listed under their path" "byte-identical"
printf '%-40s %8.2f %14s (%5s) %16s\n' "mendwell-cli scan --mode deleted" "$mw_scan" "$mw_listed" "$mw_trees" ""
printf '%-40s %8.2f %14s (%5s) %16s\n' "fls -r -d" "$fls_scan" "$fls_listed" "$fls_trees" ""
printf '%-40s %8.2f %24s %16s\n' "mendwell-cli recover --mode deleted" "$mw_rec" "" "$mw_same"
printf '%-40s %8.2f %24s %16s\n' "tsk_recover" "$tsk_rec" "" "$tsk_same"
echo "(in brackets: of the files in the deleted trees)"
printf 'scan time mendwell / fls:             %.2f (target: at most 0.33)\n' "$(echo "$mw_scan / $fls_scan" | bc -l)"
printf 'recovery time mendwell / tsk_recover: %.2f (target: at most 0.5)\n' "$(echo "$mw_rec / $tsk_rec" | bc -l)"
printf 'byte-identical mendwell / tsk_recover: %.3f (target: at least 1)\n' "$(echo "$mw_same / $tsk_same" | bc -l)"
