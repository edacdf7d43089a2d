// Draws every device scene through this build's device and writes each picture as
// <folder>/<scene>.ppm: the reference pictures that the Windows build's device comparison reads.
//   device_scene_reference <folder>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/windows/device_scenes.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    int failures = 0;
    for (std::size_t i = 0; i < DeviceSceneNames().size(); ++i) {
        const std::string& name = DeviceSceneNames()[i];
        std::vector<BYTE> pixels;
        const HRESULT hr = DrawDeviceScene(i, &pixels);
        const std::string path = (folder / (name + ".ppm")).string();
        if (FAILED(hr) || !WriteScenePpm(path, pixels, kSceneWidth, kSceneHeight)) {
            std::fprintf(stderr, "%s: not drawn or not written (0x%08lx)\n", name.c_str(),
                         static_cast<unsigned long>(hr));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
