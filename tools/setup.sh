#!/usr/bin/env bash
# Sets up, builds and installs the plug-in for the user who runs it:
#   tools/setup.sh                         missing Debian packages (through sudo when not root), a build
#                                          into build/ and the bundle copied into ~/.vst3
#   tools/setup.sh --install-only [BUNDLE] only copies BUNDLE (default build/SorvoAuto-mixer.vst3) into ~/.vst3
# Run through sudo, it installs the packages as root, then builds and installs as the user who called
# sudo, so no file in that user's tree or home belongs to root. Run as root without sudo (CI), it does
# everything as root.
set -euo pipefail
script=$(readlink -f "$0")
cd "$(dirname "$script")/.."

install_only=0
bundle=$PWD/build/SorvoAuto-mixer.vst3
if [ "${1:-}" = --install-only ]; then
  install_only=1
  [ -n "${2:-}" ] && bundle=$(readlink -f "$2")
elif [ -n "${1:-}" ]; then
  echo "usage: tools/setup.sh [--install-only [BUNDLE]]" >&2
  exit 2
fi

# Replaces any earlier copy as a whole: a new folder, never files overwritten under a running host.
install_bundle() {
  local dest=$HOME/.vst3
  if [ ! -f "$bundle/Contents/x86_64-linux/SorvoAuto-mixer.so" ]; then
    echo "setup: no plug-in bundle at $bundle (build it first)" >&2
    return 1
  fi
  mkdir -p "$dest"
  rm -rf "$dest/SorvoAuto-mixer.vst3"
  cp -R "$bundle" "$dest/SorvoAuto-mixer.vst3"
  echo "installed $dest/SorvoAuto-mixer.vst3"
}

# Called through sudo: root's part ends with the packages; the rest runs as the caller.
caller=
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  caller=$SUDO_USER
fi

if ((install_only)); then
  if [ -n "$caller" ]; then
    exec runuser -u "$caller" -- "$script" --install-only "$bundle"
  fi
  install_bundle
  exit
fi

# --- Debian packages needed to build and test (one block; keep the order) ---
packages=(
  build-essential cmake ninja-build pkg-config python3 clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  juce-modules-source-data dpf-source libstb-dev libcurl4-openssl-dev
  espeak-ng sox ardour openssl
  libegl-dev libgl-dev libx11-dev librsvg2-dev fonts-roboto-unhinted xvfb xdotool x11-utils xauth openbox
  libxtst-dev imagemagick valgrind acl
)
# --- end of packages ---

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: missing Debian packages: ${missing[*]}"
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "setup: sudo is not installed; as root, run: apt-get install ${missing[*]}" >&2
      echo "setup: then run tools/setup.sh again" >&2
      exit 1
    fi
    echo "setup: installing them with sudo apt-get (sudo may ask for your password)"
    as_root=(sudo)
  fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -n "$caller" ]; then
  # A build/ made by an earlier run as root goes to the caller, who builds in it from now on.
  if [ -d build ] && [ -n "$(find build ! -user "$caller" -print -quit)" ]; then
    echo "setup: build/ holds files made by root; giving them to $caller"
    chown -R "$caller:$(id -gn "$caller")" build
  fi
  exec runuser -u "$caller" -- "$script"
fi

# The install records of a system-wide `sudo cmake --install build` belong to root and may stay.
if [ "$(id -u)" -ne 0 ] && [ -d build ] &&
  [ -n "$(find build ! -user "$(id -un)" ! -name 'install_manifest*.txt' -print -quit)" ]; then
  echo "setup: build/ holds files of another user (an earlier run as root?); run: sudo chown -R $(id -un) build" >&2
  exit 1
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVO_WERROR=ON
cmake --build build -j"$(nproc)"

install_bundle
