#!/usr/bin/env bash
# Installs every Debian package that VESk's build, tests and app need. Idempotent: when
# everything is there it prints nothing and touches nothing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config dpkg-dev desktop-file-utils
    juce-modules-source juce-tools
    libasound2-dev libjack-jackd2-dev
    libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    libpng-dev libjpeg-dev zlib1g-dev libexpat1-dev
    lv2-dev lilv-utils liblilv-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libhwy-dev libebur128-dev
    xvfb xauth fonts-liberation
)

# The fuzz targets (scripts/fuzz.sh, -DVESK_FUZZ=ON) need clang with its sanitizer and
# libFuzzer runtimes; only then are they installed.
if [ "${VESK_FUZZ:-0}" = "1" ]; then
    packages+=(clang-14 libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

echo "Installing: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
