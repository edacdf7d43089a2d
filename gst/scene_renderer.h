// The device side of orvalenmix: one render device for the output size, a layer texture for each
// pad, and the drawing of one output frame from the pads' current pictures with the compositor's
// scene function, so that the same layers give the mixer's pictures.
//
// Threads: used by one thread at a time (the aggregator's source thread; start and stop are
// serialised with it by the base class); nothing here takes a lock. The device's worker threads
// convert the inputs and the output while a frame is made.
#pragma once

#include <cstdint>
#include <map>
#include <span>

#include "compositor/render_device.h"
#include "gst/mix_pad.h"
#include "platform/com/hresult.h"

struct PixelFormat;

// The mixer's pixel format for a GStreamer video format: BGRx, BGR, RGB16, YUY2 and (inputs only)
// BGRA, whose alpha the layer is drawn with; nullptr for any other.
const PixelFormat* PixelFormatForVideoFormat(GstVideoFormat format);

// One pad's part in a frame: its current buffer mapped as a frame (or null when the pad has no
// picture now), and its settings as they were read for this frame.
struct PadPicture {
    guint64 nSerial = 0;
    const GstVideoFrame* pFrame = nullptr;
    PadSettings settings;
};

// What the element's properties say about a frame as a whole.
struct FrameSettings {
    guint32 nBackground = 0;  // 0xRRGGBB
    int nThreads = 0;         // 0: every core
    bool bLogo = true;        // the sliding logo strip over the layers
};

class CSceneRenderer {
public:
    CSceneRenderer() = default;
    ~CSceneRenderer();
    CSceneRenderer(const CSceneRenderer&) = delete;
    CSceneRenderer& operator=(const CSceneRenderer&) = delete;

    // Draws the pads' pictures, in order, over the background, then the logo strip if it is on,
    // and writes the frame into pOut (any of the four formats, rows top first; BGRx is drawn
    // there directly, the others converted from the device's rows as they are finished). The device is
    // made for the output's size on the first frame, and again when the size or the thread count
    // changes; a pad's texture likewise for its picture's size. A picture is converted into its
    // texture only when its buffer is not the one converted last time. Pads absent from `pads`
    // lose their textures. A pad's keys apply as its picture is converted (a change of keys
    // converts it again). The device's or the read-back's failure is returned (the output is
    // then not fully written).
    [[nodiscard]] HRESULT Render(std::span<const PadPicture> pads, const FrameSettings& frame,
                                 GstVideoFrame* pOut);

    // Releases the device, every texture and every buffer held; the next Render starts afresh.
    // The logo strip keeps its place, as the mixer's does.
    void Release();

private:
    struct PadTexture {
        IDirect3DTexture9* pTexture = nullptr;
        int nWidth = 0;
        int nHeight = 0;
        GstBuffer* pConverted = nullptr;  // one reference: the buffer the texture shows
        bool bReducedLevels = false;      // made for the filtered sampling
        ChromaKeySettings chroma;         // the keys the picture went through
        LumaKeySettings luma;
        KeyProgram keys;
        bool bPictureAlpha = false;  // the texture's fourth byte is alpha (the format's, or the keys')
    };

    // The frame drawn into BGRx memory, rows top first, nStride bytes apart: the device's own
    // layout, so the frame needs no conversion and the device draws it there directly. The back
    // buffer holds no frame afterwards (every frame starts with a clear).
    HRESULT DrawStraightInto(BYTE* pBits, int nStride);
    HRESULT EnsureDevice(int width, int height, int nThreads);
    HRESULT UploadPictures(std::span<const PadPicture> pads);
    void DropAbsentPads(std::span<const PadPicture> pads);
    static void ReleaseTexture(PadTexture& t);

    RenderContext m_render;
    IDirect3DVertexBuffer9* m_pQuadBuffer = nullptr;
    LogoOverlay m_logo;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nThreads = -1;
    std::map<guint64, PadTexture> m_textures;  // by pad serial
};
