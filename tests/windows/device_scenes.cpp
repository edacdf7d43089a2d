#include "tests/windows/device_scenes.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>

#include "compositor/compose.h"
#include "compositor/render_device.h"
#include "layers/layer_state.h"
#include "layers/orvalen_layer_effects.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// One layer of a scene: the picture's size, its placement and blending.
struct LayerSpec {
    int nWidth = 32;
    int nHeight = 24;
    float fAlpha = 1.0f;
    bool bDepthTest = true;
    std::array<float, 2> scaling{1.0f, 1.0f};
    std::array<float, 3> rotation{0.0f, 0.0f, 0.0f};
    std::array<float, 3> translation{0.0f, 0.0f, 0.0f};
    std::array<LONG, 4> crop{0, 0, 0, 0};  // x, y, width, height; width 0: none
    int nSampling = ORVALEN_SAMPLING_NEAREST;
    BYTE seed = 0;  // varies the picture between the layers of one scene
};

struct SceneSpec {
    const char* name;
    COLORREF background;  // 0x00BBGGRR
    std::vector<LayerSpec> layers;
    std::optional<std::int64_t> nLogoFrame;  // the logo strip as in that output frame; none: no logo
};

LayerSpec Layer(auto&&... setters)
{
    LayerSpec s;
    (setters(s), ...);
    return s;
}
auto Size(int w, int h)
{
    return [=](LayerSpec& s) { s.nWidth = w, s.nHeight = h; };
}
auto Alpha(float a)
{
    return [=](LayerSpec& s) { s.fAlpha = a; };
}
auto NoDepth()
{
    return [](LayerSpec& s) { s.bDepthTest = false; };
}
auto Scale(float x, float y)
{
    return [=](LayerSpec& s) { s.scaling = {x, y}; };
}
auto Rotate(float x, float y, float z)
{
    return [=](LayerSpec& s) { s.rotation = {x, y, z}; };
}
auto Move(float x, float y, float z)
{
    return [=](LayerSpec& s) { s.translation = {x, y, z}; };
}
auto Crop(LONG x, LONG y, LONG w, LONG h)
{
    return [=](LayerSpec& s) { s.crop = {x, y, w, h}; };
}
auto Sampling(int f)
{
    return [=](LayerSpec& s) { s.nSampling = f; };
}
auto Seed(BYTE b)
{
    return [=](LayerSpec& s) { s.seed = b; };
}

// Two layers that cross each other along a vertical line, tilted in opposite directions, moved
// back so that neither reaches the near plane.
std::vector<LayerSpec> CrossingPair(bool bDepthTest)
{
    auto depth = [=](LayerSpec& s) { s.bDepthTest = bDepthTest; };
    return {Layer(Scale(0.8f, 0.8f), Rotate(0, 0.7f, 0), Move(0, 0, 1.0f), depth, Seed(0)),
            Layer(Scale(0.8f, 0.8f), Rotate(0, -0.7f, 0), Move(0, 0, 1.0f), depth, Seed(90))};
}

const std::vector<SceneSpec>& Scenes()
{
    static const std::vector<SceneSpec> scenes = {
        // A picture of the frame's own size, untransformed: each texel lands on its own pixel.
        {"identity", 0x000000, {Layer(Size(kSceneWidth, kSceneHeight))}, std::nullopt},
        // A small picture stretched over the frame: which texel each pixel takes.
        {"magnified", 0x000000, {Layer(Size(13, 7))}, std::nullopt},
        {"alpha",
         0x204060,
         {Layer(Scale(0.7f, 0.7f), Move(-0.1f, 0.1f, 0), Alpha(0.5f), NoDepth()),
          Layer(Scale(0.6f, 0.5f), Move(0.15f, -0.1f, 0), Alpha(0.25f), NoDepth(), Seed(60)),
          Layer(Scale(0.3f, 0.3f), Move(0.3f, 0.3f, 0), Alpha(0.75f), NoDepth(), Seed(120))},
         std::nullopt},
        {"perspective",
         0x102030,
         {Layer(Scale(0.8f, 0.8f), Rotate(0.5f, 0.8f, 0.2f), Move(0, 0, 1.0f),
                Sampling(ORVALEN_SAMPLING_BILINEAR))},
         std::nullopt},
        {"depth_on", 0x000000, CrossingPair(true), std::nullopt},
        {"depth_off", 0x000000, CrossingPair(false), std::nullopt},
        // Seen exactly edge-on about each axis, and nearly so.
        {"edge_on",
         0x303030,
         {Layer(Rotate(0, kPi / 2, 0)), Layer(Rotate(kPi / 2, 0, 0), Seed(40)),
          Layer(Scale(0.5f, 0.5f), Rotate(0, 1.56f, 0), Move(-0.25f, 0, 0), Seed(80)),
          Layer(Scale(0.5f, 0.5f), Rotate(1.56f, 0, 0), Move(0.25f, 0.25f, 0), Seed(160))},
         std::nullopt},
        // Layers reaching past the left, right, top and bottom planes.
        {"clip_sides",
         0x400000,
         {Layer(Scale(0.5f, 0.5f), Move(-0.45f, 0, 0)), Layer(Scale(0.5f, 0.5f), Move(0.45f, 0, 0), Seed(50)),
          Layer(Scale(0.4f, 0.5f), Move(0, 0.4f, 0), Seed(100)),
          Layer(Scale(0.4f, 0.5f), Move(0, -0.4f, 0), Seed(150))},
         std::nullopt},
        // A layer turned so that one half lies in front of the near plane (z = 1) and a layer
        // turned so that one end lies beyond the far plane (z = 100).
        {"clip_near",
         0x004000,
         {Layer(Rotate(0, 1.0f, 0), Sampling(ORVALEN_SAMPLING_BILINEAR))},
         std::nullopt},
        {"clip_far",
         0x000040,
         {Layer(Scale(200.0f, 40.0f), Rotate(0, 1.2f, 0), Move(0, 0, 98.0f),
                Sampling(ORVALEN_SAMPLING_BILINEAR))},
         std::nullopt},
        // The picture's border texels: a crop of its edge rows and columns, bilinear at the
        // clamped edges, and a nearest-texel layer whose coordinates end exactly on the border.
        {"texture_borders",
         0x000000,
         {Layer(Scale(0.5f, 0.5f), Move(-0.25f, 0.25f, 0), Crop(0, 0, 3, 24)),
          Layer(Scale(0.5f, 0.5f), Move(0.25f, 0.25f, 0), Crop(29, 21, 3, 3), Seed(30)),
          Layer(Scale(0.5f, 0.5f), Move(-0.25f, -0.25f, 0), Size(8, 6), Sampling(ORVALEN_SAMPLING_BILINEAR),
                Seed(70)),
          Layer(Scale(0.5f, 0.5f), Move(0.25f, -0.25f, 0), Size(5, 3), Seed(110))},
         std::nullopt},
        // The logo strip sliding in (frame 40: a third of it above the top edge) and at rest, over a layer.
        {"logo_entering", 0x000000, {Layer(Alpha(0.6f))}, 40},
        {"logo_resting", 0x336699, {}, 1000},
    };
    return scenes;
}

// A picture with a different colour in every texel of a small one, rows bottom first as the
// staging frames are: blue rises to the right, green upwards, red in a checker of 3 x 3 texels.
std::vector<BYTE> Picture(int width, int height, BYTE seed)
{
    std::vector<BYTE> pixels(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            BYTE* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = static_cast<BYTE>(seed + x * 255 / std::max(1, width - 1));
            p[1] = static_cast<BYTE>(seed * 2 + y * 255 / std::max(1, height - 1));
            p[2] = ((x / 3 + y / 3) % 2) ? 230 : 40;
            p[3] = 255;
        }
    return pixels;
}

void Place(LayerState& state, const LayerSpec& spec)
{
    state.m_nWidth = spec.nWidth;
    state.m_nHeight = spec.nHeight;
    state.m_fAlpha = spec.fAlpha;
    state.m_bDepthTest = spec.bDepthTest ? TRUE : FALSE;
    state.SetScaling(spec.scaling[0], spec.scaling[1]);
    state.SetRotation(spec.rotation[0], spec.rotation[1], spec.rotation[2]);
    state.SetTranslation(spec.translation[0], spec.translation[1], spec.translation[2]);
    state.m_nCropX = spec.crop[0];
    state.m_nCropY = spec.crop[1];
    state.m_nCropWidth = spec.crop[2];
    state.m_nCropHeight = spec.crop[3];
    state.m_nSamplingFilter = spec.nSampling;
}

// The device objects of one scene, released when it ends.
struct SceneObjects {
    RenderContext render;
    IDirect3DVertexBuffer9* pQuad = nullptr;
    LogoOverlay logo;
    std::vector<LayerState> layers;
    ~SceneObjects()
    {
        for (LayerState& l : layers) ReleaseSlot(l.m_pTexture);
        ReleaseSlot(logo.m_pTexture);
        ReleaseSlot(pQuad);
        ReleaseRenderDevice(render);
    }
};

HRESULT Draw(const SceneSpec& scene, std::vector<BYTE>* pPixels)
{
    SceneObjects objects;
    objects.layers.resize(scene.layers.size());
    std::vector<SceneLayer> slots;
    for (std::size_t i = 0; i < scene.layers.size(); ++i) {
        Place(objects.layers[i], scene.layers[i]);
        slots.push_back({&objects.layers[i].m_pTexture, scene.layers[i].nWidth, scene.layers[i].nHeight});
    }
    HRESULT hr = SetupScene(objects.render, objects.pQuad, objects.logo, kSceneWidth, kSceneHeight, slots);
    for (std::size_t i = 0; SUCCEEDED(hr) && i < scene.layers.size(); ++i) {
        const LayerSpec& spec = scene.layers[i];
        const std::vector<BYTE> picture = Picture(spec.nWidth, spec.nHeight, spec.seed);
        hr = UploadFrame(objects.layers[i].m_pTexture, picture.data(), spec.nWidth, spec.nHeight);
    }
    if (FAILED(hr)) return hr;

    std::vector<const LayerState*> drawn;
    for (const LayerState& l : objects.layers) drawn.push_back(&l);
    hr = DrawLayerScene(objects.render, objects.pQuad, objects.logo, scene.background, drawn,
                        scene.nLogoFrame.has_value(), false, scene.nLogoFrame);
    D3DLOCKED_RECT lr{};
    if (SUCCEEDED(hr)) hr = ReadBackFrame(objects.render, &lr);
    if (FAILED(hr)) return hr;
    pPixels->resize(static_cast<std::size_t>(kSceneWidth) * kSceneHeight * 4);
    for (int y = 0; y < kSceneHeight; ++y) {
        const BYTE* row = static_cast<const BYTE*>(lr.pBits) + static_cast<std::ptrdiff_t>(y) * lr.Pitch;
        std::copy(row, row + kSceneWidth * 4,
                  pPixels->begin() + static_cast<std::ptrdiff_t>(y) * kSceneWidth * 4);
    }
    return objects.render.m_pReadback->UnlockRect();
}

}  // namespace

const std::vector<std::string>& DeviceSceneNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const SceneSpec& s : Scenes()) n.emplace_back(s.name);
        return n;
    }();
    return names;
}

HRESULT DrawDeviceScene(std::size_t nScene, std::vector<BYTE>* pPixels)
{
    if (nScene >= Scenes().size() || pPixels == nullptr) return E_INVALIDARG;
    return Draw(Scenes()[nScene], pPixels);
}

bool WriteScenePpm(const std::string& path, const std::vector<BYTE>& bgrx, int width, int height)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << ' ' << height << "\n255\n";
    for (std::size_t i = 0; i + 3 < bgrx.size(); i += 4) {
        const char rgb[3] = {static_cast<char>(bgrx[i + 2]), static_cast<char>(bgrx[i + 1]),
                             static_cast<char>(bgrx[i])};
        out.write(rgb, 3);
    }
    return static_cast<bool>(out);
}

bool ReadScenePpm(const std::string& path, int width, int height, std::vector<BYTE>* pBgrx)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxValue = 0;
    if (!(in >> magic >> w >> h >> maxValue) || magic != "P6" || w != width || h != height || maxValue != 255)
        return false;
    in.get();  // the one white-space character before the samples
    std::vector<char> rgb(static_cast<std::size_t>(width) * height * 3);
    if (!in.read(rgb.data(), static_cast<std::streamsize>(rgb.size()))) return false;
    std::vector<BYTE> bgrx(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t p = 0; p < rgb.size() / 3; ++p) {
        bgrx[p * 4] = static_cast<BYTE>(rgb[p * 3 + 2]);
        bgrx[p * 4 + 1] = static_cast<BYTE>(rgb[p * 3 + 1]);
        bgrx[p * 4 + 2] = static_cast<BYTE>(rgb[p * 3]);
        bgrx[p * 4 + 3] = 0;
    }
    *pBgrx = std::move(bgrx);
    return true;
}
