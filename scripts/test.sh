#!/usr/bin/env bash
# Builds (if needed) and runs the whole test suite through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

stage() { echo "== $1 ($(date +%T))"; }

if [ ! -f build/build.ninja ]; then
  stage "Configure"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
stage "Build"
cmake --build build --parallel "$(nproc)"

stage "Tests"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 600
stage "Done"
