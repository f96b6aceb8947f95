#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12 machine.
# Safe to run again: apt skips what is present, npm ci reuses the lock file.
set -euo pipefail

packages=(
  cmake g++ make pkg-config git clang-format clang
  juce-modules-source juce-tools
  libeigen3-dev nlohmann-json3-dev libsodium-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libasound2-dev libjack-jackd2-dev libcurl4-openssl-dev
  libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
  libgl-dev libwebkit2gtk-4.0-dev libgtk-3-dev
  libogg-dev libvorbis-dev libflac-dev
  xvfb xauth chromium
  dpkg-dev python3
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The sanitizer builds compile cpp-httplib from its source (see the script).
"$(dirname "${BASH_SOURCE[0]}")/httplib-source.sh"

# Page tests drive Debian's Chromium through playwright-core (no browser download).
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -f "$root/tests/page/package.json" ]; then
  (cd "$root/tests/page" && { [ -d node_modules ] || npm ci --no-audit --no-fund --silent; })
fi
