#!/usr/bin/env bash
# Carving side by side: the carving driver (bench/carve), PhotoRec and
# foremost over one raw image of random data holding every carving sample
# once (tests/fixtures/carving_samples.py: files made by their usual tools,
# back to back or apart, with random or zero bytes after their ends).
#
#   bench/carve_compare.sh [BUILD_DIR] [MIB]
#
# Prints, per tool, the wall time, the throughput, the files written, the
# samples recovered byte-identical (each sample counted once, however often
# a tool wrote it) and the files written that match no sample. The cached
# read rate of `cat` is the ceiling. Needs a built tree (carve);
# installs testdisk (PhotoRec) and foremost when they are missing. The image
# and the tools' output live in a temporary folder removed at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build}
mib=${2:-1024}
carve=$build/bin/carve
[ -x "$carve" ] || { echo "build the tree first: ninja -C $build carve" >&2; exit 1; }

missing=()
command -v photorec >/dev/null || missing+=(testdisk)
command -v foremost >/dev/null || missing+=(foremost)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/carve-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
image=$work/image.img
echo "making a ${mib} MiB image with the samples..." >&2
python3 "$root/tests/fixtures/carving_samples.py" samples "$work/samples"
python3 "$root/tests/fixtures/carving_samples.py" big "$work/samples" "$image" "$work/manifest.tsv" "$mib"
bytes=$(stat -c %s "$image")
sync  # no write-back of the fresh image during the timings

# Seconds with millisecond resolution of one command, output discarded.
timed() {
  local start end
  start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || true
  end=$EPOCHREALTIME
  python3 -c "print($end - $start)"
}

cat "$image" >/dev/null
t_cat=$(timed cat "$image")

export XDG_DATA_HOME=$work/xdg
mkdir -p "$work/carve"
t_scan=$(timed "$carve" "$image" --quiet)
t_carve=$(timed "$carve" "$image" --quiet --recover "$work/carve")

mkdir -p "$work/photorec"
t_photorec=$(cd "$work/photorec" && timed photorec /log /d "$work/photorec/out" /cmd "$image" \
  partition_none,fileopt,everything,enable,search)

t_foremost=$(timed foremost -t all -i "$image" -o "$work/foremost")

python3 - "$work" "$bytes" "$t_cat" "$t_scan" "$t_carve" "$t_photorec" "$t_foremost" <<'PY'
import hashlib, os, sys
work, size = sys.argv[1], int(sys.argv[2])
times = dict(zip(["cat", "scan", "carve", "photorec", "foremost"], map(float, sys.argv[3:8])))
lines = [l.rstrip("\n").split("\t") for l in open(os.path.join(work, "manifest.tsv"))]
samples = {f[3]: f[5] for f in lines}
names = {"carve": "carve --recover", "photorec": "photorec", "foremost": "foremost"}

def files(top):
    for root, _, found in os.walk(top):
        for n in found:
            if n in ("audit.txt", "report.xml", "photorec.log") or n.endswith(".log"):
                continue
            yield os.path.join(root, n)

print("%d samples in a %.0f MiB image" % (len(samples), size / 2**20))
print("| tool | wall time (s) | throughput (GB/s) | files written | samples byte-identical | files matching no sample |")
print("|---|---|---|---|---|---|")
print("| cat (cached) | %.3f | %.2f | | | |" % (times["cat"], size / times["cat"] / 1e9))
print("| carve, scan only | %.3f | %.2f | | | |" % (times["scan"], size / times["scan"] / 1e9))
missed = {}
for tool in names:
    found = stray = 0
    recovered = set()
    for path in files(os.path.join(work, tool)):
        found += 1
        digest = hashlib.sha256(open(path, "rb").read()).hexdigest()
        if digest in samples:
            recovered.add(digest)
        else:
            stray += 1
    missed[tool] = sorted(samples[d] for d in samples if d not in recovered)
    print("| %s | %.3f | %.2f | %d | %d | %d |" % (names[tool], times[tool], size / times[tool] / 1e9, found,
                                                 len(recovered), stray))
for tool in names:
    print("%s missed: %s" % (names[tool], " ".join(missed[tool])))
PY
