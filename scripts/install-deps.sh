#!/usr/bin/env bash
# Installs every Debian package that building and testing Orvalen needs. Does nothing when all of
# them are already present, so it is cheap to call from the other scripts and from CI.
#   scripts/install-deps.sh          what the build and its tests need
#   scripts/install-deps.sh --clang  also clang with its sanitizer and libFuzzer runtimes, for the
#                                    thread-safety build and the fuzzers (CI asks for them)
#   scripts/install-deps.sh --slurm  also Slurm and munge, for the test that renders a mix as a
#                                    Slurm array job on a one-machine cluster (CI asks for them)
#   scripts/install-deps.sh --wine   also mingw-w64's posix compilers, Wine (64- and 32-bit, with
#                                    the 32-bit Mesa and GStreamer plugins its Direct3D and media
#                                    graph need) for the Windows build and its tests
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libyuv-dev libpixman-1-dev
    ffmpeg libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libavdevice-dev nlohmann-json3-dev
    qt6-base-dev libxkbcommon-dev xvfb xauth fonts-dejavu-core
    valgrind
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    gstreamer1.0-tools gstreamer1.0-plugins-bad  # srtsrc and srtsink, for the README's SRT example
)
for option in "$@"; do
    case "$option" in
        --clang) PACKAGES+=(clang libclang-rt-dev) ;;
        --slurm) PACKAGES+=(slurm-wlm munge) ;;
        --wine)
            PACKAGES+=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
                wine wine64 wine32:i386 libgl1:i386 libgl1-mesa-dri:i386 libglx-mesa0:i386 libgl1-mesa-dri
                gstreamer1.0-plugins-base gstreamer1.0-plugins-good
                gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386)
            ;;
    esac
done

missing=()
for pkg in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done

if [ "${#missing[@]}" -eq 0 ]; then
    echo "install-deps: all ${#PACKAGES[@]} packages are present"
    exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "install-deps: missing ${missing[*]}; run as root or install sudo" >&2
        exit 1
    fi
    SUDO=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# 32-bit Wine and its libraries come from the i386 architecture.
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${SUDO[@]}" dpkg --add-architecture i386
fi
"${SUDO[@]}" apt-get update
"${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
