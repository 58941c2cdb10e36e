#!/usr/bin/env bash
# Builds the Debian package kavrin_<version>_<arch>.deb from a build folder: the application,
# its command-line tools, the desktop entry, icons, software-centre record and manual pages,
# with the runtime dependencies read from the binaries (dpkg-shlibdeps) and the QML modules
# and plugins the application loads at run time, which no binary names (packaging/control).
# Then lintian judges it: any error fails.
# Usage: bash scripts/package.sh [--no-build] [build folder] [output folder]
#   build folder: default build/ (configured here like scripts/run.sh when it is not yet)
#   output folder: default the build folder
#   --no-build: take the build as it is (the tests, after a full build); a missing file fails
# Runs as any user: files in the package belong to root without fakeroot (dpkg-deb).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)

build_first=1
if [ "${1:-}" = "--no-build" ]; then
  build_first=0
  shift
fi
build=$(realpath -m "${1:-$source_dir/build}")
out=$(realpath -m "${2:-$build}")

fail() {
  echo "package.sh: $*" >&2
  exit 1
}
for tool in cmake dpkg-deb dpkg-shlibdeps dpkg-gencontrol dpkg-parsechangelog gzip strip md5sum; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

# The version is the project's; the Debian changelog's newest entry must agree.
version=$(sed -n 's/^project(Kavrin VERSION \([0-9][0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$version" ] || fail "no project(Kavrin VERSION ...) in CMakeLists.txt"
changelog_version=$(dpkg-parsechangelog -l "$source_dir/packaging/changelog" -S Version)
[ "$changelog_version" = "$version" ] ||
  fail "packaging/changelog's newest entry is $changelog_version, the project is $version: add an entry"

if [ "$build_first" = 1 ]; then
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  targets=(kavrin kavrin-diarize whisper-cli kavrin_icons)
  if cmake --build "$build" --target help | grep -q '^kavrin-export:'; then targets+=(kavrin-export); fi
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
fi
[ -f "$build/CMakeCache.txt" ] || fail "$build is no build folder"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root

# The files, laid out as the install puts them under /usr.
DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }
for file in usr/bin/kavrin usr/bin/kavrin-transcribe usr/bin/kavrin-diarize usr/share/applications/kavrin.desktop \
  usr/share/icons/hicolor/48x48/apps/kavrin.png usr/share/metainfo/app.kavrin.Kavrin.metainfo.xml; do
  [ -f "$root/$file" ] || fail "the install holds no /$file: build it first (or leave out --no-build)"
done

# As Debian ships them: binaries without debug information, manual pages and the changelog
# compressed reproducibly, the copyright beside the changelog, files 644 and folders 755.
shopt -s nullglob
binaries=()
for file in "$root"/usr/bin/*; do
  if [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ]; then
    strip --remove-section=.comment --remove-section=.note --strip-unneeded "$file"
    binaries+=("$file")
  fi
done
[ ${#binaries[@]} -gt 0 ] || fail "the install put no program into /usr/bin"
for page in "$root"/usr/share/man/man*/*.[1-9]; do gzip -9n "$page"; done
shopt -u nullglob
doc=$root/usr/share/doc/kavrin
mkdir -p "$doc"
gzip -9n <"$source_dir/packaging/changelog" >"$doc/changelog.gz"
cp "$source_dir/packaging/copyright" "$doc/copyright"
find "$root" -type d -exec chmod 755 {} +
find "$root" -type f -exec chmod 644 {} +
chmod 755 "$root"/usr/bin/*

# The control file: the runtime libraries of every binary, the fixed dependencies and the
# installed size, filled in by dpkg's own tools from a minimal source tree.
mkdir -p "$work/source/debian" "$root/DEBIAN"
cp "$source_dir/packaging/control" "$source_dir/packaging/changelog" "$work/source/debian/"
(
  cd "$work/source"
  dpkg-shlibdeps -Tdebian/substvars "${binaries[@]}"
  dpkg-gencontrol -pkavrin -P"$root" -Tdebian/substvars
)
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) \
  >"$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

arch=$(sed -n 's/^Architecture: //p' "$root/DEBIAN/control")
mkdir -p "$out"
deb=$out/kavrin_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null

if command -v lintian >/dev/null; then
  # Errors fail; warnings and information are printed (the README's packaging notes explain
  # the ones that stay).
  lintian --fail-on error --display-info --tag-display-limit 0 "$deb"
else
  echo "package.sh: lintian is not installed: the package was not checked" >&2
fi
echo "$deb"
