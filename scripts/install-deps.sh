#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: when
# everything is present it only checks, and it runs apt-get update only when
# something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build g++ clang
  libboost-program-options-dev libboost-thread-dev libboost-chrono-dev
  libboost-filesystem-dev libboost-iostreams-dev libboost-regex-dev
  libboost-date-time-dev libboost-system-dev libboost-dev
  zlib1g-dev libdeflate-dev libtinyxml-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 tcpdump iproute2
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
