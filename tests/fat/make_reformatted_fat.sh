#!/usr/bin/env bash
# A FAT volume with a folder tree, formatted again with another cluster
# size: the old files are still on the medium, but the new boot sector, FAT
# and root folder know nothing of them. Made with mkfs.fat and mtools, no
# mounting; contents and time stamps are fixed.
#
# Old volume: 80 MiB, by default FAT32 with 1 KiB clusters (2 sectors),
# files with long names in nested folders, several files of many clusters,
# every folder within its first cluster. New volume: the same 80 MiB, by
# default FAT32 with 4 KiB clusters. Other mkfs.fat arguments for the two
# volumes may be given.
#
# Writes OUT/reformatted_fat.img and OUT/reformatted_fat.expected, one
# line per old file, tab-separated: folder (as "a/b/", "" for the root),
# name, size, sha256.
set -euo pipefail
out=${1:?usage: make_reformatted_fat.sh OUTDIR [OLD-MKFS-ARGS NEW-MKFS-ARGS]}
old_args=${2:--F 32 -s 2}
new_args=${3:--F 32 -s 8}
mkdir -p "$out"
out=$(cd "$out" && pwd)
export PATH="$PATH:/usr/sbin:/sbin"
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 TZ=UTC SOURCE_DATE_EPOCH=1600000000

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
img=$out/reformatted_fat.img
manifest=$out/reformatted_fat.expected
rm -f "$img" "$manifest"
truncate -s 80M "$img"
mkfs.fat --invariant -i 12345678 $old_args "$img" >/dev/null 2>&1

n=0
# put FOLDER NAME SIZE: a file of SIZE bytes that depends on its name.
put() {
  local folder=$1 name=$2 size=$3 src
  n=$((n + 1))
  src=$work/f$n
  yes "old file $n $name $(printf '%08d' "$size")" | head -c "$size" > "$src" || true
  mcopy -i "$img" "$src" "::/$folder$name"
  printf '%s\t%s\t%s\t%s\n' "$folder" "$name" "$size" "$(sha256sum "$src" | cut -d' ' -f1)" >> "$manifest"
}

mmd -i "$img" ::/Documents ::/Documents/Letters ::/Photos "::/Photos/Holiday 2018" ::/Music \
  ::/Projects ::/Projects/mendwell "::/Projects/mendwell/build notes"
put "" "readme first.txt" 700
put "" "TODO.TXT" 1500
put Documents/ "annual report 2019.txt" 9000
put Documents/ "budget overview.csv" 2600
put Documents/ "meeting minutes march.txt" 4100
put Documents/ "SHORT.DOC" 300
put Documents/ "presentation draft v2.txt" 15000
put Documents/Letters/ "letter to the bank.txt" 1800
put Documents/Letters/ "reply from insurance.txt" 2300
put Documents/Letters/ "complaint about noise.txt" 1100
put Documents/Letters/ "thank you note.txt" 500
put Documents/Letters/ "landlord contract.txt" 12000
put Photos/ "camera settings.txt" 800
put "Photos/Holiday 2018/" "beach sunset notes.txt" 30000
put "Photos/Holiday 2018/" "mountain hike log.txt" 7000
put "Photos/Holiday 2018/" "IMG_0001.TXT" 2048
put "Photos/Holiday 2018/" "IMG_0002.TXT" 3072
put "Photos/Holiday 2018/" "postcards to send.txt" 900
put "Photos/Holiday 2018/" "hotel booking copy.txt" 5000
put Music/ "playlist summer.m3u" 1200
put Music/ "lyrics of the song.txt" 3300
put Music/ "concert tickets.txt" 600
put Projects/ "project plan.txt" 6400
put Projects/ "requirements list.txt" 2100
put Projects/mendwell/ "design overview.txt" 11000
put Projects/mendwell/ "benchmark results.txt" 4500
put Projects/mendwell/ "release checklist.txt" 1700
put Projects/mendwell/ "known problems list.txt" 2900
put "Projects/mendwell/build notes/" "compiler flags.txt" 1300
put "Projects/mendwell/build notes/" "linker errors seen.txt" 2700
put "Projects/mendwell/build notes/" "ci pipeline steps.txt" 3800
put "Projects/mendwell/build notes/" "a very long name for a file in a deep folder.txt" 4200

# The same medium formatted again: new boot sector, FATs and root folder.
mkfs.fat --invariant -i 87654321 $new_args "$img" >/dev/null 2>&1
