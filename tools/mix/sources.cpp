#include "tools/mix/sources.h"

#include "platform/media/test_pattern.h"

namespace orvalen_mix {

HRESULT CreateTestPatternFilter(const TestPatternArgs& arg, ComPtr<CTestPatternSource>* ppSource,
                                std::string* pError)
{
    TestPatternConfig config;
    config.subtype = SubtypeOf(arg.format);
    config.width = arg.nWidth;
    config.height = arg.nHeight;
    config.AvgTimePerFrame = FrameTimeFromRate(arg.rateNum, arg.rateDen);
    config.bTopDown = arg.bTopDown;
    DWORD rgb = 0;
    if (!ParseTestPattern(arg.pattern == "solid" ? std::string("solid=000000") : arg.pattern, &config.pattern,
                          &rgb)) {
        *pError = "unknown test pattern " + arg.pattern;
        return E_INVALIDARG;
    }
    // The command line's colour is a COLORREF (0x00BBGGRR); the source takes 0xRRGGBB.
    const COLORREF cr = arg.crSolid;
    config.rgbSolid = (cr & 0xFF) << 16 | (cr & 0xFF00) | (cr >> 16 & 0xFF);
    config.bLive = true;
    ComPtr<CTestPatternSource> source;
    const HRESULT hr = CTestPatternSource::Create(config, &source);
    if (FAILED(hr)) {
        *pError = "cannot make a " + std::string(PixelFormatName(arg.format)) + " " +
                  std::to_string(arg.nWidth) + "x" + std::to_string(arg.nHeight) + " test pattern";
        return hr;
    }
    *ppSource = source;
    return S_OK;
}

}  // namespace orvalen_mix
