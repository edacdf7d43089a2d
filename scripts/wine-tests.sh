#!/usr/bin/env bash
# Builds Orvalen.dll for 32-bit (build-win32/) and 64-bit Windows (build-win64/) with mingw-w64 and
# runs the Windows test programs through Wine: formats, layers and the module on the system's
# COM, media graph and Direct3D 9 (llvmpipe under Xvfb), and the device scenes of the system's
# Direct3D 9 against our software device's pictures (from a Linux build in build-wine-reference/);
# the filter programs that need none of our stand-ins; and the property page in the system's
# property frame, whose screenshot is build-win*/Testing/page-frame.png.
#
# Wine starts a prefix's services (wineserver, the device and plug-and-play services) on first
# use, and they keep the output pipes of whatever started them open for minutes: ctest would wait
# for them. So a fresh prefix is made and its server started, persistent, before any test; it is
# stopped at the end. ORVALEN_JOBS sets the parallel level.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${ORVALEN_JOBS:-$(nproc)}"

"$ROOT/scripts/install-deps.sh" --wine

. "$ROOT/scripts/wine-session.sh"
# Windows that Wine leaves to no window manager: under Xvfb there is none, and hiding a managed
# window (a dialog that closes) waits two seconds for one to acknowledge it.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
# The desktop process (explorer /desktop) is started by the first program that needs a window and
# inherits that program's output; when the desktop's last program ends it closes, and the next
# program starts a new one. Each such process lingers for seconds after its program ends, and ctest
# waits for it before it counts the test as ended (about 20 s for each 32-bit test). So the desktop
# is started here, with its output discarded, by a program that stays on it (minimized, off the
# screen) until the end, and no test starts one.
wine start /min notepad.exe </dev/null >/dev/null 2>&1

# The device scenes drawn through our software device on Linux: the reference pictures that both
# Windows builds compare the system's Direct3D 9 with (tests/windows/device_scenes.h).
reference="$ROOT/build-wine-reference"
echo "== Device scene references ($reference, $(date -u +%H:%M:%S))"
cmake -S "$ROOT" -B "$reference" -G Ninja -DORVALEN_WERROR=ON -DORVALEN_BUILD_BENCH=OFF >/dev/null
cmake --build "$reference" --parallel "$JOBS" --target device_scene_reference
"$reference/tests/device_scene_reference" "$reference/device_scenes"
# The graph of our own sources through our mixer, whose picture the system's graph is compared with.
cmake --build "$reference" --parallel "$JOBS" --target source_scene_reference
"$reference/tests/source_scene_reference" "$reference/device_scenes"

for bits in 32 64; do
    case $bits in
        32) toolchain=i686-w64-mingw32 ;;
        64) toolchain=x86_64-w64-mingw32 ;;
    esac
    build="$ROOT/build-win$bits"
    echo "== Windows $bits-bit ($build, $(date -u +%H:%M:%S))"
    cmake -S "$ROOT" -B "$build" -G Ninja -DORVALEN_WERROR=ON -DORVALEN_BUILD_BENCH=OFF \
        -DORVALEN_DEVICE_REFERENCE_DIR="$reference/device_scenes" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/$toolchain.cmake"
    cmake --build "$build" --parallel "$JOBS"
    # A first graph on Direct3D starts the GStreamer registry scan and the services of this
    # architecture; done here, with its output discarded, they hold no pipe of ctest's.
    timeout 90 wine "$build/tests/windows/module_windows_test.exe" --gtest_filter='*rgb32' >/dev/null 2>&1 || true
    # The module tests register and unregister one class: one at a time.
    ctest --test-dir "$build" --output-on-failure --parallel "$JOBS" -LE 'module_windows_test|graph_windows_test|page_windows_test|device_compare_test'
    # Verbose, so that the log shows each scene's histogram of differences from our device.
    ctest --test-dir "$build" --output-on-failure -V -L device_compare_test | grep -E 'same pixel|3 x 3|tests passed|tests failed|Failure|FAILED|differ by'
    ctest --test-dir "$build" --output-on-failure -L 'module_windows_test|graph_windows_test|page_windows_test'
    echo "== The property frame's screenshot: $build/Testing/page-frame.png"
done
