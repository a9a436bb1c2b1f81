#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only the missing ones).
set -euo pipefail

# libepoxy-dev: OpenGL entry points for the presenter's GPU passes; libgl1-mesa-dri
# and libglx-mesa0: Mesa's OpenGL with its software driver (llvmpipe), which
# the GL tests and benchmarks use under Xvfb. x11-utils and xfonts-base: the
# real-window tests read window geometry, and SDL's message boxes need the X
# core fonts under Xvfb. lld: fast links of the large test programs.
packages=(cmake make g++ pkg-config libsdl2-dev libgtest-dev libgmock-dev libbenchmark-dev libarchive-dev xvfb xauth
          x11-apps x11-utils xfonts-base clang libclang-rt-14-dev libepoxy-dev libgl1-mesa-dri libglx-mesa0 lld)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
