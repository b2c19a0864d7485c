#!/usr/bin/env bash
# Builds (if needed) and runs the whole test suite through CTest, then the
# sanitizer runs: AddressSanitizer/UndefinedBehaviorSanitizer over the
# expression engine, the acquisition model, the host layer, the kernels'
# CPU instances and the stream executor, and
# ThreadSanitizer over the tests of concurrent code (test names containing
# "Concurrency"). Each stage prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/stages.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
# Objects compiled in another clone of the project are reused by ccache.
export CCACHE_BASEDIR="$PWD"

configure() {  # configure DIR [cmake options...]
  local dir=$1
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
  fi
}

stage "Build"
# Continuous integration compiles device code for one architecture (as
# scripts/setup.sh does there): nothing runs it, and the per-thread code of
# the kernels is the same for all four. It builds from scratch, so each
# folder's sources compile as one translation unit.
if [ -n "${CI:-}" ]; then
  configure build -DCMAKE_CUDA_ARCHITECTURES=75 -DVALDORAN_UNITY_BUILD=ON
else
  configure build
fi
cmake --build build --parallel "$jobs"

stage "Tests"
ctest --test-dir build --output-on-failure --parallel "$jobs" --timeout 600

# The sanitizer builds compile device code for one architecture only: they
# check host code, and the main build already covers every architecture.
# They are made from scratch here, so each folder's sources compile as one
# translation unit.
sanitizer_build() {  # sanitizer_build DIR SANITIZERS TEST-NAME-REGEX TARGETS...
  local dir=$1 sanitizers=$2 regex=$3
  shift 3
  local targets=()
  for t in "$@"; do
    [ -d "tests/${t#test_}" ] && targets+=("$t")
  done
  [ ${#targets[@]} -gt 0 ] || return 0
  # -O0: every memory access and every operation stays instrumented, and the
  # template-heavy expression-engine sources compile about four times faster
  # than at -O1, where the undefined-behaviour checks of their inlined code
  # dominated the whole stage.
  configure "$dir" -DVALDORAN_SANITIZE="$sanitizers" -DCMAKE_CUDA_ARCHITECTURES=75 -DVALDORAN_BUILD_BENCHMARKS=OFF \
    -DCMAKE_CXX_FLAGS_RELEASE=-O0 -DVALDORAN_UNITY_BUILD=ON
  cmake --build "$dir" --parallel "$jobs" --target "${targets[@]}"
  # Only the tests of the targets named here: a folder used again keeps the
  # executables that other calls built.
  local labels
  labels=$(IFS='|'; echo "${targets[*]}")
  ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --timeout 900 -R "$regex" -L "^($labels)\$" \
    -E "_NOT_BUILT" --no-tests=error
}

stage "AddressSanitizer and UndefinedBehaviorSanitizer"
address_sanitizer_build() {  # address_sanitizer_build TEST-NAME-REGEX TARGETS...
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    LSAN_OPTIONS=suppressions="$PWD/tests/support/lsan-suppressions.txt" \
    sanitizer_build build-asan "address;undefined" "$@"
}
address_sanitizer_build "." test_host test_acquisition test_imagemath test_gpu
# The stream executor and its output stream, whose input stream may go
# first; the other stream tests (simulations through Python among them) stay
# out of this stage. The plugin library is built for the kernels' tests
# already.
address_sanitizer_build "^SingleImage(StreamAlgorithmExecutor|AlgorithmExecutorStream)Concurrency\\." test_streams

stage "ThreadSanitizer"
# OpenMP's runtime is not instrumented: the threads checked are the system's own.
OMP_NUM_THREADS=1 \
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$PWD/tests/support/tsan-suppressions.txt" \
  sanitizer_build build-tsan "thread" "Concurrency" test_host test_gpu test_beamforming test_streams test_widgets test_python

stage "Done"
