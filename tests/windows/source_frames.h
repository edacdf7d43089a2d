// CFrameSource: a push source of our own for the graphs of the Windows tests, and for the Linux
// program that draws their reference pictures: one seekable output pin ("Out", a
// CSeekingSourceStream) delivering a fixed number of frames at their stream times against the
// graph's clock, in RGB565 (BI_BITFIELDS) or RGB32, bottom-up.
//
// The pictures are exact in RGB565: every colour is one that 5:6:5 holds (the low bits of each
// channel repeat its high bits, as a conversion to 8 bits fills them), so a picture reaches the
// mixer unchanged in either format.
//
// The source scene: the graph that the Windows test builds in the system's graph manager and the
// Linux program in ours, with the same sources and layer settings, so that their output
// pictures can be compared.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "layers/orvalen_control.h"
#include "platform/com/comptr.h"
#include "platform/media/source_seeking.h"

enum class SourcePicture {
    Gradient,    // red across, green down, blue fixed: every pixel tells its place
    Checker,     // squares of 8 pixels, light and dark orange
    FrameColour  // one colour per frame: red's 5 bits count the frames (modulo 32)
};

struct FrameSourceConfig {
    GUID subtype = MEDIASUBTYPE_RGB565;
    LONG width = 64;
    LONG height = 48;
    REFERENCE_TIME rtFrameLength = UNITS / 10;
    LONGLONG nFrames = 10;
    SourcePicture picture = SourcePicture::Gradient;
};

// The colour of pixel (x, y), counted from the top left, in frame n, as 0xRRGGBB.
DWORD SourcePixel(SourcePicture picture, LONG width, LONG height, LONG x, LONG y, LONGLONG n);
// A colour as RGB565 and back to 8 bits a channel (the high bits repeated into the low ones).
WORD ToRgb565(DWORD rgb);
DWORD FromRgb565(WORD v);

class CFrameSource : public CSource {
public:
    // A new source with one reference for the caller; E_INVALIDARG for a subtype other than
    // RGB565 or RGB32, a size or frame length of 0 or less, or no frames.
    static HRESULT Create(const FrameSourceConfig& config, ComPtr<CFrameSource>* ppSource);

    CSeekingSourceStream* Stream();
    const FrameSourceConfig& Config() const { return m_config; }

    // When each frame was last filled, just before its delivery, by frame number.
    using Clock = std::chrono::steady_clock;
    std::map<LONGLONG, Clock::time_point> FillTimes();
    // The streaming thread, as it fills frame n.
    void RecordFill(LONGLONG n);

private:
    CFrameSource(const FrameSourceConfig& config, HRESULT* phr);
    ~CFrameSource() override = default;

    FrameSourceConfig m_config;
    std::mutex m_csTimes;
    std::map<LONGLONG, Clock::time_point> m_fillTimes;  // guarded by m_csTimes
};

// The source scene: input 0 an RGB565 gradient of 64 x 48 (so the output is RGB565 of that size),
// input 1 an RGB32 checker of 32 x 24, shrunk to 0.75, turned by 0.3 radians and laid over at
// opacity 0.5, on a background of 0x204060; five frames each, at 10 a second. Both pictures
// stand still and the logo strip comes down only in the 18th frame the filter makes, so every
// frame once both pictures are in is the same; the picture compared is the last frame, at 0.4 s
// unless the frame limit dropped those (a sample late on a loaded machine, the next on time), and
// not before 0.2 s, by when both pictures are in.
inline constexpr int kSourceSceneWidth = 64;
inline constexpr int kSourceSceneHeight = 48;
FrameSourceConfig SourceSceneInput(int index);
HRESULT ApplySourceScene(IOrvalenControl* pControl);

// An output frame of the scene (RGB565, bottom-up, rows of width x 2 bytes) as BGRX, top row
// first, as the scene pictures are written (WriteScenePpm).
std::vector<BYTE> Rgb565FrameToBgrx(const BYTE* pFrame, int width, int height);
