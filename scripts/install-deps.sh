#!/usr/bin/env bash
# Installs the Debian packages that building and testing Numbrel need, when they are missing.
# As root it installs them unattended; otherwise it prints the exact command and fails.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang libclang-rt-14-dev clang-format clang-tidy python3
    libgtest-dev libgmock-dev libbenchmark-dev
    libsqlite3-dev libffi-dev libicu-dev libunicorn-dev
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-tools
    binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
    mono-runtime mono-mcs libmono-system-numerics4.0-cil
    libintelrdfpmath-dev bc
    wixl msitools dpkg-dev file
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
