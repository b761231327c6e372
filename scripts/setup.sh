#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build, test and run the project.
set -euo pipefail

packages=(cmake ninja-build g++ gcc libgtest-dev libgmock-dev libbenchmark-dev rapidjson-dev
          clang libclang-rt-14-dev python3)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  $SUDO apt-get update
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi
