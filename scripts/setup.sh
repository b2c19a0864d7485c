#!/usr/bin/env bash
# Installs what the project needs on a fresh Debian machine, builds it and
# runs the main demonstration. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

source scripts/stages.sh

stage "Debian packages"
packages=(
  build-essential cmake ninja-build pkg-config ccache
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qtbase5-dev qtbase5-dev-tools libxcb1-dev
  libfmt-dev libeigen3-dev libpugixml-dev libsodium-dev libzstd-dev zlib1g-dev
  libepoxy-dev libegl-dev libegl-mesa0 libgl1-mesa-dri libgles-dev
  locales-all
  xvfb fonts-dejavu-core
  python3 python3-dev python3-venv python3-numpy python3-scipy python3-matplotlib
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

stage "Python environment"
# Debian's Python, never a pyenv one: the plugins embed Debian's libpython.
if [ ! -x .venv/bin/python ]; then
  /usr/bin/python3 -m venv --system-site-packages .venv
fi
# pymust 0.1.9 calls numpy.concat, which Debian's numpy (1.24) does not have;
# 0.1.8 simulates the same with what that numpy offers. A venv holding
# another version gets this one.
pymust_version=0.1.8
if ! .venv/bin/python -c "import importlib.metadata as m, sys; sys.exit(m.version('pymust') != '$pymust_version')" \
    2>/dev/null; then
  if ! .venv/bin/python -m pip install --quiet --disable-pip-version-check "pymust==$pymust_version"; then
    echo "setup: pymust $pymust_version could not be installed (no package index?); SIMUS tests will be skipped"
  fi
fi

stage "Configure"
# Objects compiled in another clone of the project are reused by ccache.
export CCACHE_BASEDIR="$root"
options=()
# Continuous integration compiles device code for one architecture: nothing
# runs it there, and the kernels' per-thread code is the same for all four.
# It builds from scratch, so each folder's sources compile as one
# translation unit.
if [ -n "${CI:-}" ]; then
  options+=(-DCMAKE_CUDA_ARCHITECTURES=75 -DVALDORAN_UNITY_BUILD=ON)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "${options[@]}"
stage "Build"
cmake --build build --parallel "$(nproc)"

stage "Demonstration"
"$root/build/bin/valdoran" plugins
# Synthesised channel data of point scatterers, beamformed into a picture.
"$root/build/bin/valdoran" demo "$root/build/valdoran-demo.png"
stage "Done"
