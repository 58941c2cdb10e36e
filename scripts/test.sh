#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through CTest.
# With CI=true: unformatted C++ fails, warnings are errors, and the non-UI libraries and their tests are built
# and run a second time under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
werror=OFF
if [ "${CI:-}" = "true" ]; then
  werror=ON
  echo "== Formatting (clang-format)"
  bash scripts/check-format.sh
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIN_WERROR=$werror
cmake --build build -j "$jobs"

status=0
if [ "${CI:-}" = "true" ] || [ "${KAVRIN_SANITIZE_TESTS:-}" = "1" ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DKAVRIN_SANITIZE=ON -DKAVRIN_BUILD_APP=OFF -DKAVRIN_BUILD_BENCH=OFF -DKAVRIN_WERROR=$werror
  cmake --build build-asan -j "$jobs"
  echo "== Tests of the non-UI libraries under AddressSanitizer + UndefinedBehaviorSanitizer"
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE slow || status=1
fi

echo "== All tests"
ctest --test-dir build --output-on-failure -j "$jobs" || status=1
exit $status
