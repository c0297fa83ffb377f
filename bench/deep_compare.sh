#!/usr/bin/env bash
# Deep scan side by side with `cat` and PhotoRec, in one run.
#
#   bench/deep_compare.sh [BUILD_DIR] [WORKDIR]
#
# 1. A 2 GiB image: random data holding 400 copies of the carving samples
#    (tests/fixtures/carving_samples.py), over which a FAT32 with 4 KiB
#    clusters was made and filled with 1,000 files in 40 folders (about 60
#    MiB), then formatted over as FAT32 with 8 KiB clusters. The image is
#    read once to warm the page cache, then timed under /usr/bin/time -v:
#      cat IMAGE
#      mendwell-cli scan --mode deep --json --restart IMAGE
#      photorec /cmd IMAGE partition_none,fileopt,everything,enable,wholespace,search
#    (PhotoRec: the whole space, every file type, batch mode). The table
#    gives seconds, MB/s, the throughput as a share of cat's, peak resident
#    memory and the files each tool lists or writes; then mendwell's
#    throughput against PhotoRec's.
# 2. A 100 GiB sparse image whose first 256 MiB hold a FAT32 with a folder
#    tree, formatted over with another cluster size: the deep scan's time
#    and peak memory (and, when the command line offers --whole, the same
#    with --whole, which reads all of the medium), with cat for scale.
#
# Without a deep mode in mendwell-cli the script says "mendwell: deep mode
# unavailable" and runs the rest. The images are made once and kept in
# WORKDIR (default /tmp/mendwell-deep-bench) for later runs; PhotoRec's
# output is removed after counting. Installs GNU time and testdisk when they
# are missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build}
work=${2:-/tmp/mendwell-deep-bench}
cli=$build/bin/mendwell-cli
export PATH="$PATH:/usr/sbin:/sbin"
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 TZ=UTC SOURCE_DATE_EPOCH=1600000000

missing=()
[ -x /usr/bin/time ] || missing+=(time)
command -v photorec >/dev/null || missing+=(testdisk)
command -v mcopy >/dev/null || missing+=(mtools)
command -v mkfs.fat >/dev/null || missing+=(dosfstools)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

mkdir -p "$work"
export XDG_DATA_HOME=$work/data

# A folder tree of FILES files in 40 folders, sizes 1 to 128 KiB, patterned
# text with a sample file among every 25.
make_tree() {  # dir files
  python3 - "$1" "$2" "$work/samples" <<'PY'
import os, random, sys
top, count, samples = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(77)
names = sorted(os.listdir(samples))
for i in range(count):
    d = os.path.join(top, "folder %02d with a longer name" % (i % 40))
    os.makedirs(d, exist_ok=True)
    if i % 25 == 0:
        name = names[i // 25 % len(names)]
        data = open(os.path.join(samples, name), "rb").read()
        path = os.path.join(d, "sample %04d %s" % (i, name))
    else:
        n = rng.randrange(1024, 128 * 1024)
        line = ("file %05d of the old tree, line " % i).encode()
        data = b"".join(line + b"%08d\n" % k for k in range(n // 40 + 1))[:n]
        path = os.path.join(d, "document number %05d.txt" % i)
    with open(path, "wb") as f:
        f.write(data)
PY
}

# Formats IMAGE (first KIB KiB, or all) as FAT32, copies a tree onto it and
# formats it over with another cluster size.
reformatted_fat32() {  # image old-spc new-spc files [kib]
  rm -rf "$work/tree"
  make_tree "$work/tree" "$4"
  mkfs.fat --invariant -F 32 -s "$2" -n OLDFAT32 "$1" ${5:-} >/dev/null 2>&1
  mcopy -s -i "$1" "$work/tree"/* ::/
  mkfs.fat --invariant -F 32 -s "$3" -n NEWFAT32 "$1" ${5:-} >/dev/null 2>&1
  rm -rf "$work/tree"
}

if [ ! -f "$work/samples/photo.jpg" ]; then
  python3 "$root/tests/fixtures/carving_samples.py" samples "$work/samples"
fi
image=$work/deep_2g.img
if [ ! -f "$image" ]; then
  echo "making $image..." >&2
  python3 "$root/tests/fixtures/carving_samples.py" big "$work/samples" "$image.tmp" "$work/manifest.tsv" 2048 400
  reformatted_fat32 "$image.tmp" 8 16 1000
  mv "$image.tmp" "$image"
fi
sparse=$work/deep_100g_sparse.img
if [ ! -f "$sparse" ]; then
  echo "making $sparse..." >&2
  rm -f "$sparse.tmp"
  truncate -s 100G "$sparse.tmp"
  reformatted_fat32 "$sparse.tmp" 1 4 300 262144
  mv "$sparse.tmp" "$sparse"
fi
sync

# measure NAME OUTFILE COMMAND...: runs the command under /usr/bin/time -v
# with its output in OUTFILE; appends "NAME status seconds rss-kib" to
# $work/results.
measure() {
  local name=$1 outfile=$2 status=0
  shift 2
  /usr/bin/time -v -o "$work/time.txt" "$@" > "$outfile" 2> "$work/stderr.txt" || status=$?
  python3 - "$name" "$status" "$work/time.txt" >> "$work/results" <<'PY'
import sys
name, status, path = sys.argv[1], sys.argv[2], sys.argv[3]
secs = rss = 0.0
for line in open(path):
    line = line.strip()
    if line.startswith("Elapsed (wall clock) time"):
        parts = [float(x) for x in line.rsplit(" ", 1)[1].split(":")]
        secs = sum(v * 60 ** i for i, v in enumerate(reversed(parts)))
    elif line.startswith("Maximum resident set size"):
        rss = float(line.rsplit(" ", 1)[1])
print(name, status, secs, rss)
PY
  return 0
}

# deep_scan NAME IMAGE [options]: the deep scan, or a note that there is none.
deep_scan() {
  local name=$1 img=$2
  shift 2
  if [ ! -x "$cli" ]; then
    echo "mendwell: deep mode unavailable ($cli not built)"
    return
  fi
  measure "$name" "$work/mendwell.json" "$cli" scan --mode deep --json --restart "$@" "$img"
  local status
  status=$(tail -1 "$work/results" | cut -d' ' -f2)
  if [ "$status" != 0 ]; then
    sed -i '$d' "$work/results"
    echo "mendwell: deep mode unavailable (exit $status: $(head -1 "$work/stderr.txt"))"
  else
    echo "$name $(grep -c '^{' "$work/mendwell.json" || true)" >> "$work/found"
  fi
}

report() {  # bytes
  python3 - "$1" "$work/results" "$work/found" <<'PY'
import os, sys
size = int(sys.argv[1])
rows = [l.split() for l in open(sys.argv[2])]
found = dict(l.split() for l in open(sys.argv[3])) if os.path.exists(sys.argv[3]) else {}
secs = {r[0]: float(r[2]) for r in rows}
cat = secs.get("cat")
print("| tool | seconds | MB/s | share of cat's throughput | peak RSS (MiB) | files |")
print("|---|---|---|---|---|---|")
for name, status, s, rss in rows:
    s = float(s)
    rate = size / s / 1e6 if s else float("inf")
    share = "%.2f" % (cat / s) if cat and s else "-"
    print("| %s | %.2f | %.0f | %s | %.1f | %s |" % (name, s, rate, share, float(rss) / 1024, found.get(name, "")))
mw = [n for n in secs if n.startswith("mendwell")]
if mw and "photorec" in secs:
    for n in mw:
        print("throughput %s / photorec: %.2f" % (n, secs["photorec"] / secs[n]))
PY
}

# 1. The 2 GiB image.
rm -f "$work/results" "$work/found"
bytes=$(stat -c %s "$image")
echo "== $image: $((bytes >> 20)) MiB, re-formatted FAT32 over random data with embedded files"
cat "$image" > /dev/null
measure cat /dev/null cat "$image"
deep_scan mendwell-deep "$image"
rm -rf "$work/photorec"
mkdir -p "$work/photorec"
(cd "$work/photorec" &&
  measure photorec "$work/photorec.out" photorec /log /d "$work/photorec/out" /cmd "$image" \
    partition_none,fileopt,everything,enable,wholespace,search)
echo "photorec $(find "$work/photorec" -type f -path '*/out.*' ! -name report.xml | wc -l)" >> "$work/found"
rm -rf "$work/photorec"
report "$bytes"

# 2. The 100 GiB sparse image.
rm -f "$work/results" "$work/found"
bytes=$(stat -c %s "$sparse")
echo
echo "== $sparse: $((bytes >> 30)) GiB sparse, a re-formatted 256 MiB FAT32 at its start"
measure cat /dev/null cat "$sparse"
deep_scan mendwell-deep "$sparse"
if [ -x "$cli" ] && "$cli" help 2>&1 | grep -q -- --whole; then
  deep_scan mendwell-deep-whole "$sparse" --whole
fi
report "$bytes"
