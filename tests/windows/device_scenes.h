// The device scenes: a fixed set of small compositions that exercise the rasteriser where devices
// are most likely to differ (blending by opacity, perspective division, the depth test on and off,
// layers seen edge-on, clipping against each plane of the view volume, texture coordinates at the
// picture's borders, the logo strip). Each is drawn through the compositor's own path
// (SetupScene, UploadFrame, DrawLayerScene, ReadBackFrame), so the same text draws it through our
// software device on Linux and through the system's Direct3D 9 on Windows, and the two pictures
// can be compared pixel by pixel.
//
// Pictures are kSceneWidth x kSceneHeight pixels of blue, green, red, X, top row first, written
// and read as binary PPM files (red, green, blue) named after the scene.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/types.h"

inline constexpr int kSceneWidth = 160;
inline constexpr int kSceneHeight = 120;

// The names of the scenes, in a fixed order; an index into it selects a scene.
const std::vector<std::string>& DeviceSceneNames();

// Draws scene nScene on a new device and fills *pPixels with the frame (kSceneWidth x
// kSceneHeight x 4 bytes, BGRX, top row first). Every object is released before it returns. The
// first failure of the device set-up, the upload, the scene or the read-back is returned;
// E_INVALIDARG for an index outside DeviceSceneNames().
[[nodiscard]] HRESULT DrawDeviceScene(std::size_t nScene, std::vector<BYTE>* pPixels);

// Writes a BGRX frame as a binary PPM; false when the file cannot be written.
bool WriteScenePpm(const std::string& path, const std::vector<BYTE>& bgrx, int width, int height);
// Reads a binary PPM into BGRX; false (and *pBgrx untouched) unless it is a width x height PPM of
// 8-bit channels.
bool ReadScenePpm(const std::string& path, int width, int height, std::vector<BYTE>* pBgrx);
