#!/usr/bin/env bash
# Installs the build dependencies (Debian 12, as root), builds the plug-in and the tests into build/,
# and installs the VST3 bundle into ~/.vst3.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config python3 clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  juce-modules-source-data dpf-source libstb-dev libcurl4-openssl-dev
  espeak-ng sox ardour openssl
  libegl-dev libgl-dev libx11-dev librsvg2-dev fonts-roboto-unhinted xvfb xdotool x11-utils xauth
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVO_WERROR=ON
cmake --build build -j"$(nproc)"

bundle=build/SorvoAuto-mixer.vst3
if [ -d "$bundle" ]; then
  mkdir -p "$HOME/.vst3"
  rm -rf "$HOME/.vst3/SorvoAuto-mixer.vst3"
  cp -r "$bundle" "$HOME/.vst3/"
  echo "installed $HOME/.vst3/SorvoAuto-mixer.vst3"
fi
