#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a file manager sees, with the
# desktop's own tools on a desktop of its own (no setting of this computer's user applies):
# the desktop entry is valid, GIO offers Kavrin for folders without making it the folder
# handler a desktop names, and a project folder and the folders in it are plain folders.
# Usage: tst_desktop_integration.sh <build folder>
set -euo pipefail
build=$1

for tool in cmake desktop-file-validate update-mime-database update-desktop-database gio; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done
definitions=/usr/share/mime/packages/freedesktop.org.xml
[ -f "$definitions" ] || { echo "FAIL: $definitions is missing (package shared-mime-info)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }
entry=$prefix/share/applications/kavrin.desktop
[ -f "$entry" ] || fail "no desktop entry installed at $entry"
[ -x "$prefix/bin/kavrin" ] || fail "no executable installed at $prefix/bin/kavrin"

# Errors and warnings fail; hints (advice on menu categories) don't.
validation=$(desktop-file-validate "$entry" 2>&1) || { echo "$validation"; fail "desktop-file-validate"; }
if grep -E ': (error|warning):' <<<"$validation"; then fail "desktop-file-validate warns"; fi

# The MIME database of this desktop: shared-mime-info's definitions and any the install added.
data=$work/data
mkdir -p "$data/mime/packages"
cp "$definitions" "$data/mime/packages/"
shopt -s nullglob
for xml in "$prefix"/share/mime/packages/*.xml; do cp "$xml" "$data/mime/packages/"; done
shopt -u nullglob
update-mime-database "$data/mime"

export HOME=$work/home
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
export XDG_DATA_DIRS=$prefix/share:$data XDG_CONFIG_DIRS=$work/xdg
export PATH=$prefix/bin:$PATH
unset XDG_CURRENT_DESKTOP
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CONFIG_DIRS"

# However it is named, a project is a folder to the file manager, and so is each folder in it.
project="$work/Pilot Study.qproj"
mkdir -p "$project/media"
echo '{}' >"$project/meta.json"
for folder in "$project" "$project/media"; do
  type=$(gio info -a standard::content-type "$folder" | sed -n 's/^ *standard::content-type: //p')
  [ "$type" = inode/directory ] || fail "$folder is typed '$type', not inode/directory"
done

# Kavrin is recommended for folders: it lists the type itself (the install built the index
# GIO reads; without it GIO finds no application for any type in that folder).
mime=$(gio mime inode/directory)
echo "$mime"
recommended=$(sed -n '/^Recommended applications:/,/^[^[:space:]]/p' <<<"$mime")
grep -qx $'\tkavrin.desktop' <<<"$recommended" || fail "kavrin.desktop is not recommended for inode/directory"

# A desktop that names its file manager for folders keeps it: the install names no default.
mkdir -p "$data/applications"
printf '[Desktop Entry]\nType=Application\nName=Files\nExec=true %%U\nMimeType=inode/directory;\n' \
  >"$data/applications/files.desktop"
update-desktop-database "$data/applications"
printf '[Default Applications]\ninode/directory=files.desktop\n' >"$XDG_CONFIG_DIRS/mimeapps.list"
default=$(gio mime inode/directory | sed -n '1p')
[[ "$default" == *': files.desktop' ]] || fail "folders open with: $default"
[ ! -e "$prefix/share/applications/mimeapps.list" ] || fail "the install writes a mimeapps.list"

echo PASS
