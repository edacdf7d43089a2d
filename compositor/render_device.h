// The off-screen render device and the scene it draws into.
//
// The output pin owns one RenderContext (hidden window, Direct3D object, device, system-memory
// read-back surface), the quad vertex buffer and the logo strip; each input pin owns its layer
// texture. SetupScene makes all of them afresh for an output frame size whenever the output's
// media type is set; the remaining functions are the small steps that composition strings
// together and the upload that every received sample runs.
//
// Slots: every object slot here is a raw interface pointer holding one reference, or null. A
// function that fills a slot releases what it held first and leaves it null when creation fails.
//
// Threads and locks: SetupScene and the creation functions run on the thread that connects the
// output pin, under the filter lock, while the filter is stopped. UploadFrame and the per-frame
// functions run on a streaming thread under the filter's render lock. The device is created
// without multithread protection; those two rules are what serialise its use. Nothing here
// takes a lock.
//
// Scene: left-handed, the viewer at the origin looking along +z with +y up. At z = 1 the view
// shows exactly x and y from -0.5 to 0.5, so a unit square centred there fills the frame.
#pragma once

#include <cstddef>
#include <span>

#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/d3d9/d3d9.h"

// The device objects of the output pin. All null until SetupScene; emptied by
// ReleaseRenderDevice (and by a CreateRenderDevice that fails).
struct RenderContext {
    HWND m_hWnd = nullptr;                     // hidden, output width x height; the focus window
    IDirect3D9* m_pD3D = nullptr;              // the Direct3D object
    IDirect3DDevice9* m_pDevice = nullptr;     // the device; its back buffer is the window's size
    IDirect3DSurface9* m_pReadback = nullptr;  // output width x height, X8R8G8B8, system memory
};

// One vertex of a quad: position, diffuse colour (only its alpha byte matters: it is the
// layer's opacity) and texture coordinates. Layout fixed by kQuadVertexFvf.
struct QuadVertex {
    float x, y, z;
    DWORD diffuse;  // D3DCOLOR, 0xAARRGGBB
    float u, v;
};
static_assert(sizeof(QuadVertex) == 24);
static_assert(offsetof(QuadVertex, diffuse) == 12 && offsetof(QuadVertex, u) == 16);

inline constexpr DWORD kQuadVertexFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;  // 0x142
static_assert(kQuadVertexFvf == 0x142);
inline constexpr UINT kQuadBufferBytes = 6144;  // room for 256 vertices; only 4 are ever used
inline constexpr UINT kQuadBytes = 4 * sizeof(QuadVertex);

// The logo strip drawn over every frame. m_nTop slides from -50 down to 10 (one pixel per
// composed frame) and is never reset, not even by a second SetupScene.
struct LogoOverlay {
    IDirect3DTexture9* m_pTexture = nullptr;  // kLogoWidth x kLogoHeight, made by SetupScene
    LONG m_nLeft = 10;                        // pixels from the left edge of the upright picture
    LONG m_nTop = -50;                        // pixels below its top edge
};

// The built-in logo image: kLogoWidth x kLogoHeight pixels of blue, green, red, alpha (alpha
// 255), rows of kLogoWidth x 4 bytes without gaps, the bottom row of the picture first.
inline constexpr int kLogoWidth = 157;
inline constexpr int kLogoHeight = 32;
const BYTE* LogoImage();

// A texture slot of one connected input for SetupScene: the slot, and the size of the frame the
// input delivers (its staging frame).
struct SceneLayer {
    IDirect3DTexture9** ppTexture;
    int nWidth;
    int nHeight;
    bool bReducedLevels = false;  // the layer samples reduced pictures (CreateLayerTexture)
};

// Makes the scene for a width x height output: device (CreateRenderDevice), quad buffer, a
// texture for each of `layers` (in order; the first failure is returned at once, later layers
// keep what they had), and the logo texture with the logo image in it. Stops at the first
// failure and returns it; what was made before stays. Replaces every object made by an earlier
// call; the logo's position is kept.
[[nodiscard]] HRESULT SetupScene(RenderContext& render, IDirect3DVertexBuffer9*& pQuadBuffer,
                                 LogoOverlay& logo, int width, int height,
                                 std::span<const SceneLayer> layers);

// Empties `render` and makes the window, the Direct3D object, the device (hardware, then mixed,
// then software vertex processing), the fixed states, the camera and the read-back surface.
// E_FAIL when there is no Direct3D object, the last creation attempt's error when no device can
// be made; any failure empties `render` again.
[[nodiscard]] HRESULT CreateRenderDevice(RenderContext& render, int width, int height);

// Releases the read-back surface, the device and the Direct3D object, destroys the window, and
// sets every member to null. Safe on an empty context.
void ReleaseRenderDevice(RenderContext& render);

// The states that never change: no culling, blending by the vertices' alpha, colour from the
// texture, no lighting. Stops at the first call that fails and returns its error.
[[nodiscard]] HRESULT SetFixedStates(IDirect3DDevice9* pDevice);

// World identity, view looking from the origin along +z (the identity) and the projection of a
// 1 x 1 view at z = 1 (near) to z = 100 (far), moved half a pixel of the viewport left and up so
// that the unit square's corners lie on the frame's pixel edges (Direct3D 9 samples a pixel at
// its integer position): each pixel of an untransformed layer samples its texel's centre. The
// device's results are not looked at: S_OK.
[[nodiscard]] HRESULT SetCamera(IDirect3DDevice9* pDevice);

// The projection of one frame, as SetCamera's, for the device's viewport; mirror turns the
// picture upside down in the back buffer (the scene's top lands in the last row). E_POINTER
// without a device; the device's error when its viewport cannot be read, E_UNEXPECTED for an
// empty one (the projection is left as it was).
[[nodiscard]] HRESULT SetProjection(RenderContext& render, bool mirror);

// The largest input frame, in either direction, that the device can hold as a layer texture.
inline constexpr int kMaxLayerSide = static_cast<int>(D3D9_MAX_TEXTURE_SIZE);

// Fills *ppTexture with a width x height dynamic A8R8G8B8 texture: its fourth byte is alpha to
// the device, which the layer is drawn with only where its picture carries alpha (the texture
// stage decides). bReducedLevels: the texture makes its own chain of reduced levels
// (D3DUSAGE_AUTOGENMIPMAP) from level 0 whenever level 0 has changed and it is drawn, for a layer
// sampled with mipmaps; only level 0 is locked either way. E_POINTER without a device or slot;
// the device's D3DERR_INVALIDCALL beyond kMaxLayerSide.
[[nodiscard]] HRESULT CreateLayerTexture(IDirect3DDevice9* pDevice, IDirect3DTexture9** ppTexture, int width,
                                         int height, bool bReducedLevels = false);
// Whether a texture makes reduced levels of its own (made with bReducedLevels).
bool HasReducedLevels(IDirect3DTexture9* pTexture);

// Copies a packed 32-bit frame of width x height pixels (rows of width x 4 bytes without gaps)
// into the texture, row r of the frame into row r of the texture. Only the part both have is
// copied: a frame larger than the texture is cut, and of a smaller one only its own rows and
// columns reach the texture, whose other texels keep their content. Nothing is read outside the
// frame and nothing is written outside a texture row's first W x 4 bytes. E_POINTER for a null
// texture or null pixels; the texture's own failures are returned.
[[nodiscard]] HRESULT UploadFrame(IDirect3DTexture9* pTexture, const BYTE* pixels, int width, int height);

// Fills *ppBuffer with the dynamic quad vertex buffer. E_POINTER without a device or slot.
[[nodiscard]] HRESULT CreateQuadBuffer(IDirect3DDevice9* pDevice, IDirect3DVertexBuffer9** ppBuffer);

// Writes four vertices (a strip of two triangles: 0-1-2, 1-2-3) to the start of the buffer.
// E_POINTER for a null buffer or vertices.
[[nodiscard]] HRESULT FillQuad(IDirect3DVertexBuffer9* pBuffer, const QuadVertex* vertices);

// Copies the back buffer into the read-back surface and leaves that surface locked with *pOut
// describing it (top row first, blue, green, red, X); the caller calls UnlockRect on
// render.m_pReadback once it has read the frame. With pfnRow, each row of the frame is also
// handed to pfnRow(pContext, y, pRow) as the device finishes it, on the device's threads (see
// GetRenderTargetDataByRows in platform/d3d9/d3d9.h): the output conversion, done while the row
// is in the cache. E_POINTER without a device, read-back surface or pOut; otherwise the first
// failure. The surface is locked only on success.
[[nodiscard]] HRESULT ReadBackFrame(RenderContext& render, D3DLOCKED_RECT* pOut,
                                    void (*pfnRow)(void* pContext, int y, const BYTE* pRow) = nullptr,
                                    void* pContext = nullptr);

// Thin wrappers, each E_POINTER without a device.
[[nodiscard]] HRESULT SetWorld(RenderContext& render, const D3DMATRIX* pMatrix);  // also E_POINTER for null
[[nodiscard]] HRESULT SetDepthEnable(RenderContext& render, BOOL enable);         // any success is S_OK
[[nodiscard]] HRESULT DrawQuad(RenderContext& render);  // the strip of the four quad vertices

// Releases the object in a slot, if any, and sets the slot to null.
template <typename T>
void ReleaseSlot(T*& p)
{
    if (T* old = p) {
        p = nullptr;
        old->Release();
    }
}
