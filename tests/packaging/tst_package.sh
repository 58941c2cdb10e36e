#!/usr/bin/env bash
# Builds the Debian package from this build (scripts/package.sh, which fails on any lintian
# error), unpacks it into a temporary root as dpkg would install it, and checks what a
# researcher gets: every command runs from its installed path and has its manual page, the
# recognizer and diarizer work on real recordings, the desktop's and software centres' own
# validators accept the entry and the record, the icon comes in every size its folder names,
# and every library and plugin the running application loads belongs to a package the
# package depends on. Needs no root: nothing is installed on this computer.
# Usage: tst_package.sh <build folder> <fixtures folder> <1 when kavrin-export is built, else 0>
set -euo pipefail
build=$1
fixtures=$2
with_export=$3
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

for tool in dpkg-deb dpkg-query apt-get desktop-file-validate appstreamcli lintian rsvg-convert man python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done

work=$(mktemp -d)
app_pid=
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The package, from the build as it is.
bash "$source_dir/scripts/package.sh" --no-build "$build" "$work/out" | tee "$work/package.log" ||
  { echo "FAIL: scripts/package.sh"; exit 1; }
deb=$(tail -n 1 "$work/package.log")
[ -f "$deb" ] || { echo "FAIL: no package at '$deb'"; exit 1; }
version=$(sed -n 's/^project(Kavrin VERSION \([0-9][0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ "$(basename "$deb")" = "kavrin_${version}_$(dpkg --print-architecture).deb" ] || fail "package named $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), project $version"

# Dependencies: the libraries the binaries link (found by dpkg-shlibdeps), the QML modules
# named by hand, no build tools; and apt can satisfy them all.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libc6 libqt6core6 libqt6quick6 libsqlite3-0 libavformat59 libopenblas0 qml6-module-qtquick-controls qt6-qpa-plugins; do
  grep -Eq "(^|, )${needed}( |,|$)" <<<"$depends" || fail "Depends lacks $needed"
done
if grep -Eo '[a-z0-9.+-]+-dev\b' <<<"$depends"; then fail "Depends names build packages"; fi
apt-get install --simulate --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt cannot satisfy the package's dependencies"; }

root=$work/root
dpkg-deb -x "$deb" "$root"
share=$root/usr/share

# The commands, exactly, each with a manual page that man renders without a warning.
expected=(kavrin kavrin-diarize kavrin-transcribe)
[ "$with_export" = 1 ] && expected+=(kavrin-export)
installed=$(cd "$root/usr/bin" && ls | sort)
[ "$installed" = "$(printf '%s\n' "${expected[@]}" | sort)" ] || fail "commands installed: $(echo $installed)"
for command in "${expected[@]}"; do
  page=$share/man/man1/$command.1.gz
  if [ ! -f "$page" ]; then
    fail "no manual page for $command"
    continue
  fi
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "manual page of $command: $warnings"
  # A page that names the version in its header names this one.
  named=$(zcat "$page" | sed -n '/^\.TH /{s/.*"Kavrin \([0-9][0-9.]*\)".*/\1/p;q}')
  [ -z "$named" ] || [ "$named" = "$version" ] || fail "manual page of $command is of version $named, not $version"
  grep -qx "    <binary>$command</binary>" "$share/metainfo/app.kavrin.Kavrin.metainfo.xml" ||
    fail "the software-centre record does not provide $command"
done
[ -f "$share/doc/kavrin/copyright" ] || fail "no copyright file"

# Each command runs from where the package puts it.
export QT_QPA_PLATFORM=offscreen
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
reported=$("$root/usr/bin/kavrin" --version 2>&1) || fail "kavrin --version failed: $reported"
[ "$reported" = "Kavrin $version" ] || fail "kavrin --version says '$reported'"
if [ "$with_export" = 1 ]; then
  "$root/usr/bin/kavrin-export" --help >"$work/export-help.txt" 2>&1 ||
    { cat "$work/export-help.txt"; fail "kavrin-export --help failed"; }
  grep -q 'kavrin-export' "$work/export-help.txt" || fail "kavrin-export --help does not name the command"
fi
# The stripped recognizer still reproduces the reference transcription token for token.
python3 "$source_dir/tools/whisper-cli/compare_reference.py" "$root/usr/bin/kavrin-transcribe" \
  "$fixtures/whisper-ref" A jfk en || fail "installed kavrin-transcribe differs from the reference"
set +e
usage=$("$root/usr/bin/kavrin-transcribe" --help 2>&1)
set -e
grep -q '^usage: kavrin-transcribe ' <<<"$usage" || fail "kavrin-transcribe's usage names another command: $usage"
# The diarizer finds the model where the application keeps it.
mkdir -p "$XDG_DATA_HOME/Kavrin/models/diarizer"
ln -s "$fixtures/xvector" "$XDG_DATA_HOME/Kavrin/models/diarizer/callhome_diarization_xvector"
spans=$("$root/usr/bin/kavrin-diarize" "$fixtures/whisper-ref/audio/jfk.wav" 2>"$work/diarize.log") ||
  { cat "$work/diarize.log"; fail "installed kavrin-diarize failed"; }
grep -Eq '^ *[0-9.]+ +[0-9.]+ +[^ ]+$' <<<"$spans" || fail "kavrin-diarize printed no span: $spans"

# The desktop entry and the software-centre record, as the desktop and software centres judge
# them: errors and warnings fail (hints and pedantic notes don't).
entry=$share/applications/kavrin.desktop
validation=$(desktop-file-validate "$entry" 2>&1) || { echo "$validation"; fail "desktop-file-validate"; }
if grep -E ': (error|warning):' <<<"$validation"; then fail "desktop-file-validate warns"; fi
validation=$(appstreamcli validate-tree --no-net --explain "$root" 2>&1) ||
  { echo "$validation"; fail "appstreamcli validate-tree"; }
if grep -E '^[EW]: ' <<<"$validation"; then fail "appstreamcli validate-tree warns"; fi

# The icon: the drawing, and each PNG as large as the folder it is in.
[ -f "$share/icons/hicolor/scalable/apps/kavrin.svg" ] || fail "no scalable icon"
for size in 16 22 24 32 48 64 128 256 512; do
  png=$share/icons/hicolor/${size}x${size}/apps/kavrin.png
  if [ ! -f "$png" ]; then
    fail "no ${size}x${size} icon"
    continue
  fi
  read -r w h < <(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(*struct.unpack(">II", d[16:24]))' "$png")
  [ "$w $h" = "$size $size" ] || fail "the ${size}x${size} icon is ${w}x${h}"
done

# What the running application loads (its libraries, Qt's plugins, the QML modules of its
# first screen) must come from packages that the package's dependencies pull in: QML modules
# and plugins are loaded by name at run time, so no binary names them.
"$root/usr/bin/kavrin" >"$work/app.log" 2>&1 &
app_pid=$!
for _ in $(seq 1 150); do
  grep -q '/qml/QtQuick/Controls/' "/proc/$app_pid/maps" 2>/dev/null && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.2
done
sleep 2
if ! kill -0 "$app_pid" 2>/dev/null; then
  cat "$work/app.log"
  fail "the installed kavrin stopped at start"
else
  awk '$6 ~ /\.so/ {print $6}' "/proc/$app_pid/maps" | sort -u >"$work/loaded.txt"
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=
  grep -q '/qml/QtQuick/Controls/' "$work/loaded.txt" || fail "the window's controls never loaded"
  python3 "$(dirname "$0")/runtime_packages.py" "$deb" "$work/loaded.txt" || fail "the package lacks dependencies"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo PASS
