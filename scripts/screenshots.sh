#!/usr/bin/env bash
# Renders every screen and state of the application to PNG, light and dark, headless.
# Usage: bash scripts/screenshots.sh [output folder]   (default: build/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/screenshots}"
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build build -j "$(nproc)" --target kavrin_screenshots
mkdir -p "$out"
for appearance in light dark; do
  QT_QPA_PLATFORM=offscreen ./build/tests/app/kavrin_screenshots "$out" "$appearance"
done
echo "Screenshots written to $out"
