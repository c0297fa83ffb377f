#!/usr/bin/env bash
# A real faulty file, the way a failing disk behaves: nbdkit's eval plugin
# serves a FAT image and fails chosen byte ranges with EIO; nbdfuse shows it
# as a file over FUSE. On it, side by side:
#   - GNU ddrescue (-d) and mendwell-cli image rescue the same bytes and find
#     the same bad areas (compared through ddrescuelog);
#   - a copy killed with SIGKILL in the middle of trimming and resumed with
#     its map ends with the same image and map;
#   - recover on the copy with its map reports the files over bad areas as
#     damaged; the same image without its map would pass their zeros off as
#     data.
# Exits 77 (skipped) with a message where FUSE or the tools are missing.
#
# usage: failing_disk_test.sh MENDWELL_CLI FIXTURE_DIR
set -uo pipefail

cli=$(realpath "$1")
fixtures=$(realpath "$2")
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

for tool in nbdkit nbdfuse ddrescue ddrescuelog fusermount3 python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done
[ -c /dev/fuse ] || skip "/dev/fuse is not available"
source_image="$fixtures/fat16_deleted.img"
[ -f "$source_image" ] || fail "no fixture $source_image"

work=$(mktemp -d)
mounted=""
cleanup() {
  [ -n "$mounted" ] && { fusermount3 -u "$mounted" 2>/dev/null || umount "$mounted" 2>/dev/null; }
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
size=$(stat -c %s "$source_image")

# Bad byte ranges [first, end): a 64 KiB area, odd little ranges that do
# not start or end on a sector, and the second sector of two deleted files'
# data (found by their content).
echo "$((size / 2)) $((size / 2 + 65536))
$((size / 3 + 100)) $((size / 3 + 700))
$((size / 4 * 3 + 7)) $((size / 4 * 3 + 9))" > bad_ranges
# The files of the image, recovered from the clean image: where their data
# lies decides which get a bad range.
"$cli" recover --mode deleted "$source_image" --to clean >/dev/null 2>&1 || fail "recover on the clean image"
python3 - "$source_image" clean >> bad_ranges <<'EOF'
import os, sys
image = open(sys.argv[1], 'rb').read()
picked = 0
for root, _, files in sorted(os.walk(sys.argv[2])):
    for f in sorted(files):
        data = open(os.path.join(root, f), 'rb').read()
        if len(data) < 2048 or picked == 2:
            continue
        at = image.find(data[:1024])
        if at < 0 or at % 512:
            continue
        print(at + 600, at + 700)  # inside the file's second sector
        picked += 1
assert picked == 2, "no two contiguous files of 2 KiB or more"
EOF

# The eval plugin's pread: EIO where a range is met, the bytes otherwise.
# Once kill_at exists, the first read of a single sector away from the
# start (where the copy probes its direct reads) kills the process whose id
# is in kill_pid: the copy reads whole blocks until it trims.
cat > pread.sh <<EOF
#!/usr/bin/env bash
count=\$3; off=\$4; end=\$((off + count))
if [ -f "$work/kill_at" ] && [ ! -f "$work/killed" ] && [ "\$count" = 512 ] && [ "\$off" != 0 ]; then
  for _ in \$(seq 100); do [ -s "$work/kill_pid" ] && break; sleep 0.1; done
  touch "$work/killed"
  kill -9 "\$(cat "$work/kill_pid")"
fi
while read -r lo hi; do
  if [ "\$off" -lt "\$hi" ] && [ "\$end" -gt "\$lo" ]; then echo "EIO bad sector" >&2; exit 1; fi
done < "$work/bad_ranges"
exec dd if="$source_image" iflag=skip_bytes,count_bytes skip="\$off" count="\$count" status=none
EOF
chmod +x pread.sh

mkdir mnt
nbdfuse mnt/disk.img [ nbdkit --exit-with-parent eval get_size="echo $size" pread="$work/pread.sh \"\$@\"" ] \
  >nbdfuse.log 2>&1 &
for _ in $(seq 100); do [ -f mnt/disk.img ] && break; sleep 0.1; done
[ -f mnt/disk.img ] || skip "nbdfuse could not mount a FUSE file here: $(cat nbdfuse.log)"
mounted="$work/mnt"
[ "$(stat -c %s mnt/disk.img)" = "$size" ] || fail "the FUSE file has the wrong size"

# GNU ddrescue with direct reads.
ddrescue -d -q mnt/disk.img dd.img dd.map || fail "ddrescue"

# Mendwell: complete, but not whole (exit 4), with its summary.
MENDWELL_DISKS="$work/mnt/disk.img" "$cli" image --disk 0 --out mw.img > mw.out 2>&1
status=$?
[ $status = 4 ] || { cat mw.out; fail "mendwell-cli image exited $status, not 4"; }
grep -q "bad: .* in 5 areas" mw.out || { cat mw.out; fail "no summary with 5 bad areas"; }

# The block lines of a map in decimal (the status line and comments left out).
blocks() {
  grep -v '^#' "$1" | tail -n +2 | while read -r pos size status; do printf '%d %d %s\n' "$pos" "$size" "$status"; done
}
cmp -s dd.img mw.img || fail "the rescued bytes differ from GNU ddrescue's"
[ "$(blocks dd.map)" = "$(blocks mw.img.map)" ] || { diff <(blocks dd.map) <(blocks mw.img.map); fail "the maps differ"; }
[ "$(ddrescuelog -l- dd.map)" = "$(ddrescuelog -l- mw.img.map)" ] || fail "ddrescuelog lists other bad sectors"
[ "$(blocks mw.img.map | grep -c ' -$')" = 5 ] || fail "not 5 bad areas in the map"

# Killed at its first trimming read, then resumed with the map.
touch kill_at
MENDWELL_DISKS="$work/mnt/disk.img" "$cli" image --disk 0 --out killed.img > killed.out 2>&1 &
echo $! > kill_pid
wait "$(cat kill_pid)"
status=$?
[ $status = 137 ] || { cat killed.out; fail "the copy was not killed (exit $status)"; }
[ -f killed.img.map ] || fail "no map left by the killed copy"
MENDWELL_DISKS="$work/mnt/disk.img" "$cli" image --disk 0 --out killed.img --resume > resumed.out 2>&1
status=$?
[ $status = 4 ] || { cat resumed.out; fail "the resumed copy exited $status"; }
cmp -s killed.img mw.img || fail "the resumed image differs from the uninterrupted one"
[ "$(blocks killed.img.map)" = "$(blocks mw.img.map)" ] || fail "the resumed map differs from the uninterrupted one"

# Recovery from the copy: with the map, files over bad areas are damaged;
# without it their zeros would pass for data.
"$cli" recover --mode deleted mw.img --to with_map > with_map.out 2>&1
status=$?
[ $status = 1 ] || { cat with_map.out; fail "recover with the map exited $status"; }
damaged=$(grep -c '^DAMAGED' with_map.out)
[ "$damaged" = 2 ] || { cat with_map.out; fail "$damaged files reported damaged, not 2"; }
grep -q "bad sector is filled with zeros" with_map.out || fail "no bad-sector count in the damaged rows"
cp mw.img nomap.img
"$cli" recover --mode deleted nomap.img --to without_map > without_map.out 2>&1 || true
grep -q '^DAMAGED' without_map.out && fail "without a map nothing can be known to be damaged"
echo "passed: same rescue as GNU ddrescue, resume after SIGKILL, damaged files reported"
exit 0
