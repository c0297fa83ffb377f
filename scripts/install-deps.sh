#!/usr/bin/env bash
# Installs the Debian 12 packages Mendwell needs to build, test and make its
# sample images. Non-interactive and idempotent: nothing is done when every
# package is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libgtest-dev libblkid-dev
  mtools dosfstools ntfs-3g exfatprogs exfat-fuse e2fsprogs fdisk xxd xz-utils
  imagemagick zip python3 p7zip-full
  zlib1g-dev ffmpeg sox libjpeg-turbo-progs python3-pil ghostscript gcab sqlite3
  gddrescue nbdkit libnbd-bin fuse3
  qt6-base-dev qt6-translations-l10n libudev-dev fonts-dejavu-core
)
# Recovery reports: SHA-256 through nettle; tests check the DFXML with
# xmllint and NTFS times against The Sleuth Kit's istat.
packages+=(nettle-dev libxml2-utils sleuthkit)
# Preview: archive and office-zip reading, PDF pages, more picture formats,
# embedded audio and video players.
packages+=(libarchive-dev poppler-utils qt6-image-formats-plugins qt6-multimedia-dev
  gstreamer1.0-libav gstreamer1.0-plugins-good gstreamer1.0-plugins-base)
# scripts/fuzz.sh: clang's libFuzzer, and GNU time for the CPU time it reports.
packages+=(clang libclang-rt-14-dev time)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
