// The Direct3D 9 interface: types, constants with their published values, and the abstract
// interfaces of the calls the compositor makes. The one implementation behind it is a
// deterministic software rasteriser (d3d9_device.cpp); callers include only this header.
//
// Objects are reference counted and start with one reference held by whoever created them.
// Every resource keeps the device's internal state alive, so a texture may outlive the device
// interface that made it. The device binds textures and vertex buffers with a reference of its
// own (SetTexture, SetStreamSource) and drops it when rebound or when the device goes.
//
// Threads: a device is created without multithread protection, as the compositor asks for: the
// caller serialises every use of a device and of the objects made with it. Distinct devices may
// be used from different threads. Drawing runs on the calling thread and on the device's own
// worker threads, which the device starts when it is created and stops when it goes (see
// RunOnDeviceThreads below, and WorkerThreadCount in platform/win/worker_pool.h for how many);
// a call that draws returns only when the drawing is done.
//
// Results: a call out of order (a second lock, drawing outside BeginScene/EndScene, EndScene
// without BeginScene) or with arguments the device does not support returns D3DERR_INVALIDCALL
// and changes nothing; failed calls write nothing to their out-parameters.
#pragma once

#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/d3d9/d3dx9math.h"
#include "platform/win/win.h"

#ifdef _WIN32
// The system's Direct3D 9 (d3d9.dll); this header adds our own helpers.
// The system's headers need windows.h first.
// clang-format off
#include <windows.h>
#include <d3d9.h>
// clang-format on
#else
inline constexpr UINT D3D_SDK_VERSION = 32;
inline constexpr UINT D3DADAPTER_DEFAULT = 0;
inline constexpr HRESULT D3D_OK = S_OK;

// 0xAARRGGBB
using D3DCOLOR = DWORD;
inline constexpr D3DCOLOR D3DCOLOR_ARGB(DWORD a, DWORD r, DWORD g, DWORD b)
{
    return ((a & 0xFF) << 24) | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
}
inline constexpr D3DCOLOR D3DCOLOR_XRGB(DWORD r, DWORD g, DWORD b)
{
    return D3DCOLOR_ARGB(0xFF, r, g, b);
}

struct RGNDATA;  // never dereferenced: Present accepts only a null dirty region

enum D3DDEVTYPE : DWORD { D3DDEVTYPE_HAL = 1, D3DDEVTYPE_REF = 2, D3DDEVTYPE_SW = 3, D3DDEVTYPE_NULLREF = 4 };

enum D3DFORMAT : DWORD {
    D3DFMT_UNKNOWN = 0,
    D3DFMT_R8G8B8 = 20,
    D3DFMT_A8R8G8B8 = 21,
    D3DFMT_X8R8G8B8 = 22,
    D3DFMT_R5G6B5 = 23,
    D3DFMT_D24S8 = 75,
    D3DFMT_D24X8 = 77,
    D3DFMT_D16 = 80,
    D3DFMT_VERTEXDATA = 100,
    D3DFMT_INDEX16 = 101,
    D3DFMT_INDEX32 = 102,
};

enum D3DPOOL : DWORD { D3DPOOL_DEFAULT = 0, D3DPOOL_MANAGED = 1, D3DPOOL_SYSTEMMEM = 2, D3DPOOL_SCRATCH = 3 };

enum D3DRESOURCETYPE : DWORD {
    D3DRTYPE_SURFACE = 1,
    D3DRTYPE_VOLUME = 2,
    D3DRTYPE_TEXTURE = 3,
    D3DRTYPE_VOLUMETEXTURE = 4,
    D3DRTYPE_CUBETEXTURE = 5,
    D3DRTYPE_VERTEXBUFFER = 6,
    D3DRTYPE_INDEXBUFFER = 7,
};

enum D3DMULTISAMPLE_TYPE : DWORD { D3DMULTISAMPLE_NONE = 0, D3DMULTISAMPLE_NONMASKABLE = 1 };

enum D3DSWAPEFFECT : DWORD { D3DSWAPEFFECT_DISCARD = 1, D3DSWAPEFFECT_FLIP = 2, D3DSWAPEFFECT_COPY = 3 };

enum D3DBACKBUFFER_TYPE : DWORD {
    D3DBACKBUFFER_TYPE_MONO = 0,
    D3DBACKBUFFER_TYPE_LEFT = 1,
    D3DBACKBUFFER_TYPE_RIGHT = 2,
};

// Behaviour flags of CreateDevice.
inline constexpr DWORD D3DCREATE_FPU_PRESERVE = 0x00000002;
inline constexpr DWORD D3DCREATE_MULTITHREADED = 0x00000004;
inline constexpr DWORD D3DCREATE_PUREDEVICE = 0x00000010;
inline constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x00000020;
inline constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x00000040;
inline constexpr DWORD D3DCREATE_MIXED_VERTEXPROCESSING = 0x00000080;

// Presentation intervals.
inline constexpr UINT D3DPRESENT_INTERVAL_DEFAULT = 0x00000000;
inline constexpr UINT D3DPRESENT_INTERVAL_ONE = 0x00000001;
inline constexpr UINT D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000;

// Resource usages.
inline constexpr DWORD D3DUSAGE_RENDERTARGET = 0x00000001;
inline constexpr DWORD D3DUSAGE_DEPTHSTENCIL = 0x00000002;
inline constexpr DWORD D3DUSAGE_WRITEONLY = 0x00000008;
inline constexpr DWORD D3DUSAGE_DYNAMIC = 0x00000200;
inline constexpr DWORD D3DUSAGE_AUTOGENMIPMAP = 0x00000400;

// Lock flags.
inline constexpr DWORD D3DLOCK_READONLY = 0x00000010;
inline constexpr DWORD D3DLOCK_NOSYSLOCK = 0x00000800;
inline constexpr DWORD D3DLOCK_NOOVERWRITE = 0x00001000;
inline constexpr DWORD D3DLOCK_DISCARD = 0x00002000;
inline constexpr DWORD D3DLOCK_DONOTWAIT = 0x00004000;

// Clear flags.
inline constexpr DWORD D3DCLEAR_TARGET = 0x00000001;
inline constexpr DWORD D3DCLEAR_ZBUFFER = 0x00000002;
inline constexpr DWORD D3DCLEAR_STENCIL = 0x00000004;

// Flexible vertex format bits.
inline constexpr DWORD D3DFVF_XYZ = 0x002;
inline constexpr DWORD D3DFVF_XYZRHW = 0x004;
inline constexpr DWORD D3DFVF_POSITION_MASK = 0x400E;
inline constexpr DWORD D3DFVF_NORMAL = 0x010;
inline constexpr DWORD D3DFVF_PSIZE = 0x020;
inline constexpr DWORD D3DFVF_DIFFUSE = 0x040;
inline constexpr DWORD D3DFVF_SPECULAR = 0x080;
inline constexpr DWORD D3DFVF_TEXCOUNT_MASK = 0xF00;
inline constexpr DWORD D3DFVF_TEXCOUNT_SHIFT = 8;
inline constexpr DWORD D3DFVF_TEX0 = 0x000;
inline constexpr DWORD D3DFVF_TEX1 = 0x100;
inline constexpr DWORD D3DFVF_TEX2 = 0x200;

enum D3DPRIMITIVETYPE : DWORD {
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
    D3DPT_TRIANGLEFAN = 6,
};

enum D3DTRANSFORMSTATETYPE : DWORD {
    D3DTS_VIEW = 2,
    D3DTS_PROJECTION = 3,
    D3DTS_TEXTURE0 = 16,
    D3DTS_WORLD = 256,  // D3DTS_WORLDMATRIX(0)
};

enum D3DRENDERSTATETYPE : DWORD {
    D3DRS_ZENABLE = 7,
    D3DRS_FILLMODE = 8,
    D3DRS_SHADEMODE = 9,
    D3DRS_ZWRITEENABLE = 14,
    D3DRS_ALPHATESTENABLE = 15,
    D3DRS_LASTPIXEL = 16,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ZFUNC = 23,
    D3DRS_ALPHAREF = 24,
    D3DRS_ALPHAFUNC = 25,
    D3DRS_DITHERENABLE = 26,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_FOGENABLE = 28,
    D3DRS_SPECULARENABLE = 29,
    D3DRS_STENCILENABLE = 52,
    D3DRS_TEXTUREFACTOR = 60,
    D3DRS_CLIPPING = 136,
    D3DRS_LIGHTING = 137,
    D3DRS_AMBIENT = 139,
    D3DRS_COLORVERTEX = 141,
    D3DRS_NORMALIZENORMALS = 143,
    D3DRS_DIFFUSEMATERIALSOURCE = 145,
    D3DRS_BLENDOP = 171,
    D3DRS_SCISSORTESTENABLE = 174,
};
inline constexpr DWORD kD3DRenderStateCount = 210;  // states are numbered below this

enum D3DZBUFFERTYPE : DWORD { D3DZB_FALSE = 0, D3DZB_TRUE = 1, D3DZB_USEW = 2 };

enum D3DCULL : DWORD { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3 };

enum D3DCMPFUNC : DWORD {
    D3DCMP_NEVER = 1,
    D3DCMP_LESS = 2,
    D3DCMP_EQUAL = 3,
    D3DCMP_LESSEQUAL = 4,
    D3DCMP_GREATER = 5,
    D3DCMP_NOTEQUAL = 6,
    D3DCMP_GREATEREQUAL = 7,
    D3DCMP_ALWAYS = 8,
};

enum D3DBLEND : DWORD {
    D3DBLEND_ZERO = 1,
    D3DBLEND_ONE = 2,
    D3DBLEND_SRCCOLOR = 3,
    D3DBLEND_INVSRCCOLOR = 4,
    D3DBLEND_SRCALPHA = 5,
    D3DBLEND_INVSRCALPHA = 6,
    D3DBLEND_DESTALPHA = 7,
    D3DBLEND_INVDESTALPHA = 8,
    D3DBLEND_DESTCOLOR = 9,
    D3DBLEND_INVDESTCOLOR = 10,
};

// MIN and MAX take the smaller or larger of new and old per channel: the blend factors do not
// apply to them.
enum D3DBLENDOP : DWORD {
    D3DBLENDOP_ADD = 1,
    D3DBLENDOP_SUBTRACT = 2,
    D3DBLENDOP_REVSUBTRACT = 3,
    D3DBLENDOP_MIN = 4,
    D3DBLENDOP_MAX = 5,
};

enum D3DFILLMODE : DWORD { D3DFILL_POINT = 1, D3DFILL_WIREFRAME = 2, D3DFILL_SOLID = 3 };
enum D3DSHADEMODE : DWORD { D3DSHADE_FLAT = 1, D3DSHADE_GOURAUD = 2 };

enum D3DTEXTURESTAGESTATETYPE : DWORD {
    D3DTSS_COLOROP = 1,
    D3DTSS_COLORARG1 = 2,
    D3DTSS_COLORARG2 = 3,
    D3DTSS_ALPHAOP = 4,
    D3DTSS_ALPHAARG1 = 5,
    D3DTSS_ALPHAARG2 = 6,
    D3DTSS_TEXCOORDINDEX = 11,
    D3DTSS_TEXTURETRANSFORMFLAGS = 24,
};
inline constexpr DWORD kD3DTextureStageStateCount = 33;  // states are numbered below this
inline constexpr DWORD kD3DTextureStageCount = 8;

enum D3DTEXTUREOP : DWORD {
    D3DTOP_DISABLE = 1,
    D3DTOP_SELECTARG1 = 2,
    D3DTOP_SELECTARG2 = 3,
    D3DTOP_MODULATE = 4,
};

enum D3DSAMPLERSTATETYPE : DWORD {
    D3DSAMP_ADDRESSU = 1,
    D3DSAMP_ADDRESSV = 2,
    D3DSAMP_ADDRESSW = 3,
    D3DSAMP_BORDERCOLOR = 4,
    D3DSAMP_MAGFILTER = 5,
    D3DSAMP_MINFILTER = 6,
    D3DSAMP_MIPFILTER = 7,
    D3DSAMP_MIPMAPLODBIAS = 8,
    D3DSAMP_MAXMIPLEVEL = 9,
    D3DSAMP_MAXANISOTROPY = 10,
    D3DSAMP_SRGBTEXTURE = 11,
    D3DSAMP_ELEMENTINDEX = 12,
    D3DSAMP_DMAPOFFSET = 13,
};
inline constexpr DWORD kD3DSamplerStateCount = 14;  // states are numbered below this
inline constexpr DWORD kD3DSamplerCount = 16;

enum D3DTEXTUREFILTERTYPE : DWORD {
    D3DTEXF_NONE = 0,
    D3DTEXF_POINT = 1,
    D3DTEXF_LINEAR = 2,
    D3DTEXF_ANISOTROPIC = 3,
};

enum D3DTEXTUREADDRESS : DWORD {
    D3DTADDRESS_WRAP = 1,
    D3DTADDRESS_MIRROR = 2,
    D3DTADDRESS_CLAMP = 3,
    D3DTADDRESS_BORDER = 4,
};

// Texture arguments.
inline constexpr DWORD D3DTA_DIFFUSE = 0x00000000;
inline constexpr DWORD D3DTA_CURRENT = 0x00000001;
inline constexpr DWORD D3DTA_TEXTURE = 0x00000002;
inline constexpr DWORD D3DTA_TFACTOR = 0x00000003;
inline constexpr DWORD D3DTA_SPECULAR = 0x00000004;

struct D3DRECT {
    LONG x1;
    LONG y1;
    LONG x2;
    LONG y2;
};

struct D3DLOCKED_RECT {
    INT Pitch;
    void* pBits;
};

struct D3DVIEWPORT9 {
    DWORD X;
    DWORD Y;
    DWORD Width;
    DWORD Height;
    float MinZ;
    float MaxZ;
};

struct D3DSURFACE_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    UINT Width;
    UINT Height;
};

struct D3DVERTEXBUFFER_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    UINT Size;
    DWORD FVF;
};

struct D3DPRESENT_PARAMETERS {
    UINT BackBufferWidth;
    UINT BackBufferHeight;
    D3DFORMAT BackBufferFormat;
    UINT BackBufferCount;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    D3DSWAPEFFECT SwapEffect;
    HWND hDeviceWindow;
    BOOL Windowed;
    BOOL EnableAutoDepthStencil;
    D3DFORMAT AutoDepthStencilFormat;
    DWORD Flags;
    UINT FullScreen_RefreshRateInHz;
    UINT PresentationInterval;
};

// Interface identifiers (the published values).
inline constexpr IID IID_IDirect3D9{
    0x81BDCBCA, 0x64D4, 0x426D, {0xAE, 0x8D, 0xAD, 0x01, 0x47, 0xF4, 0x27, 0x5C}};
inline constexpr IID IID_IDirect3DDevice9{
    0xD0223B96, 0xBF7A, 0x43FD, {0x92, 0xBD, 0xA4, 0x3B, 0x0D, 0x82, 0xB9, 0xEB}};
inline constexpr IID IID_IDirect3DResource9{
    0x05EEC05D, 0x8F7D, 0x4362, {0xB9, 0x99, 0xD1, 0xBA, 0xF3, 0x57, 0xC7, 0x04}};
inline constexpr IID IID_IDirect3DBaseTexture9{
    0x580CA87E, 0x1D3C, 0x4D54, {0x99, 0x1D, 0xB7, 0xD3, 0xE3, 0xC2, 0x98, 0xCE}};
inline constexpr IID IID_IDirect3DTexture9{
    0x85C31227, 0x3DE5, 0x4F00, {0x9B, 0x3A, 0xF1, 0x1A, 0xC3, 0x8C, 0x18, 0xB5}};
inline constexpr IID IID_IDirect3DSurface9{
    0x0CFBAF3A, 0x9FF6, 0x429A, {0x99, 0xB3, 0xA2, 0x79, 0x6A, 0xF8, 0xB8, 0x9B}};
inline constexpr IID IID_IDirect3DVertexBuffer9{
    0xB64BB1B5, 0xFD70, 0x4DF6, {0xBF, 0x91, 0x19, 0xD0, 0xA1, 0x24, 0x55, 0xE3}};

class IDirect3DDevice9;

class IDirect3DResource9 : public IUnknown {
public:
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) = 0;
    virtual D3DRESOURCETYPE STDMETHODCALLTYPE GetType() = 0;

protected:
    ~IDirect3DResource9() = default;
};

class IDirect3DBaseTexture9 : public IDirect3DResource9 {
public:
    // The levels a caller can lock: all of them, or 1 for a texture that makes its own
    // (D3DUSAGE_AUTOGENMIPMAP).
    virtual DWORD STDMETHODCALLTYPE GetLevelCount() = 0;
    // Remakes the smaller levels of a D3DUSAGE_AUTOGENMIPMAP texture from level 0 now; the
    // device also does it before the first draw that samples them after level 0 changed. Each
    // texel of level n + 1 is the rounded mean of the 2 x 2 texels of level n it covers (the
    // last row or column repeated where level n has an odd size), every channel alpha included.
    // Nothing for other textures.
    virtual void STDMETHODCALLTYPE GenerateMipSubLevels() = 0;

protected:
    ~IDirect3DBaseTexture9() = default;
};

// A 32-bit texture (X8R8G8B8, or A8R8G8B8 whose alpha the texture stage can read) of one or
// more levels, level n being max(1, Width >> n) x max(1, Height >> n). LockRect gives a level's
// memory with its row pitch (which may exceed its width x 4); what is written there is what the
// next draw samples after UnlockRect. A texture that makes its own levels
// (D3DUSAGE_AUTOGENMIPMAP) has only level 0 to lock and describe.
class IDirect3DTexture9 : public IDirect3DBaseTexture9 {
public:
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect,
                                                             const RECT* pRect, DWORD Flags) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE UnlockRect(UINT Level) = 0;

protected:
    ~IDirect3DTexture9() = default;
};

// A render target (the back buffer) or an offscreen plain surface. Only system-memory surfaces
// can be locked; the back buffer is read through GetRenderTargetData.
class IDirect3DSurface9 : public IDirect3DResource9 {
public:
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* pDesc) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                                                             DWORD Flags) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE UnlockRect() = 0;

protected:
    ~IDirect3DSurface9() = default;
};

class IDirect3DVertexBuffer9 : public IDirect3DResource9 {
public:
    // SizeToLock 0 with OffsetToLock 0 locks the whole buffer.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData,
                                                         DWORD Flags) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DVERTEXBUFFER_DESC* pDesc) = 0;

protected:
    ~IDirect3DVertexBuffer9() = default;
};

class IDirect3DDevice9 : public IUnknown {
public:
    // D3D_OK, or D3DERR_DEVICELOST once the device is lost (it never comes back: no Reset).
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE TestCooperativeLevel() = 0;

    // D3DFMT_X8R8G8B8 or D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, 1..8192 (D3D9_MAX_TEXTURE_SIZE) a
    // side, usage D3DUSAGE_DYNAMIC with or without D3DUSAGE_AUTOGENMIPMAP. Levels: 0 for every
    // level down to 1 x 1, or 1 up to that count; with D3DUSAGE_AUTOGENMIPMAP 0 or 1, and the
    // texture then holds every level and makes them itself. Contents start at zero. No shared
    // handles.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels,
                                                                  DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                                                  IDirect3DTexture9** ppTexture,
                                                                  HANDLE* pSharedHandle) = 0;
    // D3DUSAGE_DYNAMIC (with D3DUSAGE_WRITEONLY or not), D3DPOOL_DEFAULT, FVF 0 or one SetFVF
    // accepts, Length at least one vertex of that FVF.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE
    CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                       IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) = 0;
    // D3DFMT_X8R8G8B8 in D3DPOOL_SYSTEMMEM, 1..16384 a side: the target of GetRenderTargetData.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT Width, UINT Height,
                                                                                D3DFORMAT Format,
                                                                                D3DPOOL Pool,
                                                                                IDirect3DSurface9** ppSurface,
                                                                                HANDLE* pSharedHandle) = 0;

    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iSwapChain, UINT iBackBuffer,
                                                                  D3DBACKBUFFER_TYPE Type,
                                                                  IDirect3DSurface9** ppBackBuffer) = 0;
    // Copies the back buffer into an unlocked system-memory surface of this device of the same
    // size, each row at the surfaces' own pitches. D3DERR_DEVICELOST on a lost device.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* pRenderTarget,
                                                                        IDirect3DSurface9* pDestSurface) = 0;

    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE BeginScene() = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE EndScene() = 0;
    // Count 0 with null pRects clears the whole viewport; otherwise each rectangle, cut to the
    // viewport.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags,
                                                          D3DCOLOR Color, float Z, DWORD Stencil) = 0;
    // Outside a scene, with null rectangles and region. Nothing is shown and the back buffer
    // keeps the frame, so it can be read back afterwards. D3DERR_DEVICELOST on a lost device.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Present(const RECT* pSourceRect, const RECT* pDestRect,
                                                            HWND hDestWindowOverride,
                                                            const RGNDATA* pDirtyRegion) = 0;

    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE State,
                                                                 const D3DMATRIX* pMatrix) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE State,
                                                                 D3DMATRIX* pMatrix) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9* pViewport) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9* pViewport) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE State,
                                                                   DWORD* pValue) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD Stage,
                                                                         D3DTEXTURESTAGESTATETYPE Type,
                                                                         DWORD Value) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD Stage,
                                                                         D3DTEXTURESTAGESTATETYPE Type,
                                                                         DWORD* pValue) = 0;
    // Sampler states of sampler 0..15 (only sampler 0 is drawn with). Any value is stored;
    // DrawPrimitive refuses what it does not draw (see there). The initial state: WRAP
    // addressing, POINT magnification and minification, no mipmaps (MIPFILTER NONE), no bias.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type,
                                                                    DWORD Value) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type,
                                                                    DWORD* pValue) = 0;
    // A texture of this device, or null; a stage without texture samples opaque white. A
    // texture of another device is refused and the binding stays as it was.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetTexture(DWORD Stage,
                                                               IDirect3DBaseTexture9* pTexture) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetStreamSource(UINT StreamNumber,
                                                                    IDirect3DVertexBuffer9* pStreamData,
                                                                    UINT OffsetInBytes, UINT Stride) = 0;
    // D3DFVF_XYZ with any of NORMAL, PSIZE, DIFFUSE, SPECULAR and up to eight two-component
    // texture coordinate sets (set 0 is sampled); pre-transformed vertices are refused.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetFVF(DWORD FVF) = 0;
    // Triangle lists, strips and fans from stream 0, inside a scene, every vertex read inside
    // the buffer, no bound resource locked. D3DERR_INVALIDCALL as well for states this device
    // does not draw rather than a wrong picture: alpha test, stencil, fog, scissor, wireframe or
    // flat shading, stage ops other than DISABLE / SELECTARG1 / SELECTARG2 / MODULATE, arguments
    // other than DIFFUSE / CURRENT / TEXTURE / TFACTOR, texture transforms, a second active stage,
    // sampler 0 with a filter other than POINT / LINEAR (magnification, minification), a mip
    // filter other than NONE / POINT, addressing other than WRAP / CLAMP, a non-zero LOD bias or
    // largest mip level. A lost device draws nothing and succeeds. With D3DRS_LIGHTING on (the
    // initial state) there are no lights: the vertex colour is black with the vertex's own alpha.
    // X8R8G8B8 textures and the target read alpha 255; an A8R8G8B8 texture reads its own.
    //
    // Blending (D3DRS_ALPHABLENDENABLE): every D3DBLEND factor from ZERO to INVDESTCOLOR and every
    // D3DBLENDOP from ADD to MAX; DESTALPHA reads 1 and INVDESTALPHA 0 (the target has no alpha).
    // Each channel is new x f_src (op) old x f_dst with both products in 0..255 x 255, clamped
    // to 0..255 x 255 and divided by 255 rounding to nearest: SRCALPHA / INVSRCALPHA gives the old
    // value exactly at alpha 0 and the new one at alpha 255, DESTCOLOR / ZERO gives
    // round(new x old / 255). MIN and MAX take min(new, old) and max(new, old).
    //
    // Sampling: the filter of a triangle is chosen once for the triangle from its texel-to-pixel
    // scale at its centroid (LOD = log2 of the larger of the two screen-axis scales): LOD <= 0
    // magnifies (MAGFILTER), else MINFILTER applies, on level 0 (MIPFILTER NONE) or on level
    // min(round(LOD), last) (POINT). POINT takes texel floor(u x width), floor(v x height) of the
    // level; LINEAR takes the 2 x 2 texels around (u x width - 0.5, v x height - 0.5) with 8-bit
    // weights wx, wy (the fraction x 256, truncated), mixed across in 8-bit integer arithmetic,
    // then down: each step (a x (256 - w) + b x w + 128) >> 8, every channel alpha included.
    //
    // Every state above is drawn exactly; these have fast span loops (the others the reference
    // pixel loop, the same pixels far slower), for a texture whose colour is the stage's
    // (SELECTARG of D3DTA_TEXTURE) and a diffuse colour constant over the triangle: blending off;
    // normal (SRCALPHA, INVSRCALPHA), add (SRCALPHA, ONE) and subtract (SRCALPHA, ONE,
    // REVSUBTRACT), each also with an A8R8G8B8 texture's alpha times the vertex alpha (ALPHAOP
    // MODULATE of D3DTA_TEXTURE and D3DTA_DIFFUSE); multiply (DESTCOLOR, ZERO or INVSRCALPHA);
    // screen (ONE, INVSRCCOLOR); MIN and MAX; screen (ONE, INVSRCCOLOR) and multiply (DESTCOLOR,
    // INVSRCALPHA) also with the colour MODULATE of the texture and the diffuse colour (a layer's
    // opacity premultiplied: diffuse red, green, blue and alpha all the opacity). Each of them
    // nearest, from any mip level, and bilinear.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType,
                                                                  UINT StartVertex, UINT PrimitiveCount) = 0;

protected:
    ~IDirect3DDevice9() = default;
};

class IDirect3D9 : public IUnknown {
public:
    virtual UINT STDMETHODCALLTYPE GetAdapterCount() = 0;
    // Supported: the default adapter, D3DDEVTYPE_HAL, exactly one vertex-processing flag, a
    // windowed swap chain of at most one X8R8G8B8 (or D3DFMT_UNKNOWN) back buffer without
    // multisampling, and no depth buffer or an automatic D3DFMT_D16 one. A back-buffer width or
    // height of 0 takes the client size of hDeviceWindow, or of hFocusWindow when that is null.
    // On success the filled-in sizes, format and count are written back to
    // pPresentationParameters.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE CreateDevice(
        UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
        D3DPRESENT_PARAMETERS* pPresentationParameters, IDirect3DDevice9** ppReturnedDeviceInterface) = 0;

protected:
    ~IDirect3D9() = default;
};
#endif

// The largest width and height of a texture the mixer makes (and our device accepts).
inline constexpr UINT D3D9_MAX_TEXTURE_SIZE = 8192;

ORVALEN_DECLARE_INTERFACE_IID(IDirect3D9, IID_IDirect3D9)
ORVALEN_DECLARE_INTERFACE_IID(IDirect3DDevice9, IID_IDirect3DDevice9)
ORVALEN_DECLARE_INTERFACE_IID(IDirect3DResource9, IID_IDirect3DResource9)
ORVALEN_DECLARE_INTERFACE_IID(IDirect3DBaseTexture9, IID_IDirect3DBaseTexture9)
ORVALEN_DECLARE_INTERFACE_IID(IDirect3DTexture9, IID_IDirect3DTexture9)
ORVALEN_DECLARE_INTERFACE_IID(IDirect3DSurface9, IID_IDirect3DSurface9)
ORVALEN_DECLARE_INTERFACE_IID(IDirect3DVertexBuffer9, IID_IDirect3DVertexBuffer9)

#ifndef _WIN32
// The Direct3D object, with one reference for the caller; null for any SDKVersion but 32.
IDirect3D9* Direct3DCreate9(UINT SDKVersion);
#endif

// The software device lends its worker threads to its user for work on the frames it draws
// (the output conversion of a read-back frame, say): runs pfnTask(pContext, n, thread) for n in
// [0, nTasks) on the device's threads, the calling one among them, and returns when all are
// done. The same rule as for the device's calls holds: the caller serialises it with every other
// use of the device. Another device, or none, runs everything on the calling thread.
void RunOnDeviceThreads(IDirect3DDevice9* pDevice, int nTasks, void (*pfnTask)(void*, int nTask, int nThread),
                        void* pContext);
// The number of threads RunOnDeviceThreads runs on (1 for another device, or none).
int DeviceThreadCount(IDirect3DDevice9* pDevice);
// Clamps the sampling of texture stage 0 to a rectangle of texels of its level 0 (left, top
// inclusive, right, bottom exclusive) for the draws that follow, or, for null, to the whole
// texture as the address modes say: a filter never reads a texel outside it, as though the
// rectangle were the whole texture with D3DTADDRESS_CLAMP (texture coordinates still address the
// whole texture; a smaller level clamps to the texels that hold any of the rectangle's). The
// rectangle is clipped to each texture drawn, and one wholly outside a texture leaves its
// sampling to the address modes; D3DERR_INVALIDCALL for an empty or inverted one. The software
// device does it; another device has no such state: E_NOTIMPL, and nothing changes.
HRESULT SetTextureClampRect(IDirect3DDevice9* pDevice, const RECT* pRect);
// GetRenderTargetData with the caller's work on each row of the copy done as the row is
// finished: pfnRow(pContext, y, pRow) runs once for every row y of pDestSurface, pRow its pixels
// as the surface now holds them. The software device calls it on the thread that drew the row,
// right after drawing it, while the row is in that thread's cache (an output conversion then
// reads no memory): rows come in no fixed order and several at once, and pfnRow may read its
// row and write memory of its own for that row alone. On failure no row is called. Another
// device: GetRenderTargetData, then every row in order from a lock of pDestSurface. The same
// rule as for the device's calls holds.
[[nodiscard]] HRESULT GetRenderTargetDataByRows(IDirect3DDevice9* pDevice, IDirect3DSurface9* pRenderTarget,
                                                IDirect3DSurface9* pDestSurface,
                                                void (*pfnRow)(void* pContext, int y, const BYTE* pRow),
                                                void* pContext);
// The same for any device: GetRenderTargetData, then every row in order from a lock of
// pDestSurface.
[[nodiscard]] HRESULT GetRenderTargetDataThenRows(IDirect3DDevice9* pDevice, IDirect3DSurface9* pRenderTarget,
                                                  IDirect3DSurface9* pDestSurface,
                                                  void (*pfnRow)(void* pContext, int y, const BYTE* pRow),
                                                  void* pContext);
// The back buffer's frame written into the caller's memory, then discarded as a discarding
// Present discards it: pBits receives the rows as a system-memory copy holds them (top row first,
// pitch bytes apart, blue, green, red, X), and the back buffer holds no frame afterwards, so the
// caller clears before it draws again. For a caller whose own buffer takes the frame as it is:
// the software device draws what is queued straight into pBits, a row at a time as
// GetRenderTargetDataByRows does, without a surface in between. Another device copies through
// pDestSurface (a system-memory surface of the back buffer's size, left unlocked) and presents.
// D3DERR_INVALIDCALL when pBits is null or a row does not fit in pitch; otherwise
// GetRenderTargetData's errors. The same rule as for the device's calls holds.
[[nodiscard]] HRESULT GetRenderTargetDataIntoAndDiscard(IDirect3DDevice9* pDevice,
                                                        IDirect3DSurface9* pRenderTarget,
                                                        IDirect3DSurface9* pDestSurface, BYTE* pBits,
                                                        std::int64_t pitch);
// The same for any device: through pDestSurface, then Present.
[[nodiscard]] HRESULT GetRenderTargetDataCopyAndDiscard(IDirect3DDevice9* pDevice,
                                                        IDirect3DSurface9* pRenderTarget,
                                                        IDirect3DSurface9* pDestSurface, BYTE* pBits,
                                                        std::int64_t pitch);
