// CTestPatternSource: a live source of moving test pictures, one output pin ("Out").
//
// Formats: RGB32, RGB24, RGB565 (BI_BITFIELDS, masks F800/07E0/001F after the header) and YUY2
// (BT.601 studio range), at any size (YUY2 needs an even width) and frame rate; RGB bottom-up
// (biHeight > 0) or top-down (biHeight < 0); YUY2 always top-down with a positive height. Rows
// are packed: width x bytes per pixel, no padding.
//
// Patterns (named as on the command line): "bars" (eight full-intensity colour bars scrolling
// sideways), "gradient" (red across, green down, blue cycling with time), "checker" (squares
// an eighth of the shorter side, sliding diagonally), "ball" (a white disc bouncing over dark
// blue), "solid=RRGGBB" (one colour, still).
#pragma once

#include <string_view>

#include "platform/com/comptr.h"
#include "platform/media/source.h"

// CLSID of the test-pattern source (a value of this project's own).
inline constexpr CLSID CLSID_TestPatternSource{
    0x4F7A1C01, 0x5B1E, 0x4C39, {0x9A, 0x51, 0x2D, 0x7E, 0x1B, 0x60, 0xC3, 0x11}};

enum class TestPattern { Bars, Gradient, Checker, Ball, Solid };

struct TestPatternConfig {
    GUID subtype = MEDIASUBTYPE_RGB32;
    LONG width = 320;
    LONG height = 240;
    REFERENCE_TIME AvgTimePerFrame = UNITS / 30;
    bool bTopDown = false;  // RGB only
    TestPattern pattern = TestPattern::Bars;
    DWORD rgbSolid = 0x808080;  // 0xRRGGBB for TestPattern::Solid
    bool bLive = true;          // paced by the clock; false: as fast as downstream takes them
    LONGLONG nFrameLimit = 0;   // frames before end of stream; 0: endless
};

// "bars", "gradient", "checker", "ball" or "solid=RRGGBB" (hex, either case). False otherwise.
bool ParseTestPattern(std::string_view text, TestPattern* pPattern, DWORD* pRgbSolid);

// S_OK when the configuration can be produced; E_INVALIDARG for an unknown subtype, a size of 0
// or less, an odd YUY2 width, a frame length of 0 or less, or a frame above 2 GiB.
HRESULT ValidateTestPatternConfig(const TestPatternConfig& config);

// The type the source offers for a configuration.
HRESULT MakeTestPatternMediaType(const TestPatternConfig& config, CMediaType* pmt);

// Draws frame n in the configured format into dst (biSizeImage bytes).
void RenderTestPatternFrame(const TestPatternConfig& config, LONGLONG n, BYTE* dst);

class CTestPatternSource : public CSource {
public:
    // A new source with one reference for the caller, or a failure from ValidateTestPatternConfig.
    static HRESULT Create(const TestPatternConfig& config, ComPtr<CTestPatternSource>* ppSource);

    IPin* OutputPin();
    CSourceStream* Stream();
    const TestPatternConfig& Config() const { return m_config; }

protected:
    CTestPatternSource(const TestPatternConfig& config, HRESULT* phr);
    ~CTestPatternSource() override = default;

private:
    TestPatternConfig m_config;
};
