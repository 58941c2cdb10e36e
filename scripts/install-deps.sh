#!/usr/bin/env bash
# Installs every Debian package Kavrin needs to build, run and test.
# Idempotent: packages already present are skipped. Must run as root (or via sudo).
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git python3 clang-format
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-multimedia-dev qt6-httpserver-dev qt6-svg-dev qt6-qpa-plugins qcoro-qt6-dev
  libqt6quicktest6 libgl-dev
  # QML runtime modules (without folderlistmodel a FileDialog crashes)
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-dialogs
  qml6-module-qtquick-shapes qml6-module-qt-labs-folderlistmodel qml6-module-qtmultimedia
  qml6-module-qttest qml6-module-qt5compat-graphicaleffects
  # the desktop's own file dialogs on GTK desktops (new folder, asks before replacing), and
  # through the desktop portal on other desktops that have one
  qt6-gtk-platformtheme qt6-xdgdesktopportal-platformtheme
  # media playback
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  # storage, media decoding, numerics, archives
  libsqlite3-dev libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libopenblas-dev zlib1g-dev libzip-dev
  # reads the speaker model's published .tar.gz archive (and zip)
  libarchive-dev
  # fonts: a serif for headings, a sans for the interface
  fonts-noto-core fonts-inter
  # test tools: media made in tests, document readers
  ffmpeg espeak-ng pandoc sqlite3
  # readers of the exports: Calc for the CSV files (about 270 MB installed), xmllint for the
  # REFI-QDA project schema, unzip for its archive
  libreoffice-calc-nogui libxml2-utils unzip
  # the desktop's own tools, for the installed desktop entry: its validator and database
  # (desktop-file-utils, also run by the install), GIO as file managers type folders and pick
  # applications (libglib2.0-bin), and the MIME database (shared-mime-info)
  desktop-file-utils libglib2.0-bin shared-mime-info
  # the Debian package (scripts/package.sh): dpkg's tools, the icon's PNG sizes rendered from
  # its SVG, and the judges of the package (lintian) and of the software-centre record (appstream)
  dpkg-dev librsvg2-bin lintian appstream
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
