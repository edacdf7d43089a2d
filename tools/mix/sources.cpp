#include "tools/mix/sources.h"

#include "platform/media/test_pattern.h"

namespace orvalen_mix {

HRESULT CreateTestPatternFilter(const TestPatternSpec& spec, ComPtr<IBaseFilter>* ppFilter,
                                std::string* pError)
{
    TestPatternConfig config;
    config.subtype = SubtypeOf(spec.format);
    config.width = spec.nWidth;
    config.height = spec.nHeight;
    config.AvgTimePerFrame = FrameTimeFromRate(spec.rateNum, spec.rateDen);
    config.bTopDown = spec.bTopDown;
    DWORD rgb = 0;
    if (!ParseTestPattern(spec.pattern == "solid" ? std::string("solid=000000") : spec.pattern,
                          &config.pattern, &rgb)) {
        *pError = "unknown test pattern " + spec.pattern;
        return E_INVALIDARG;
    }
    // The command line's colour is a COLORREF (0x00BBGGRR); the source takes 0xRRGGBB.
    const COLORREF cr = spec.crSolid;
    config.rgbSolid = (cr & 0xFF) << 16 | (cr & 0xFF00) | (cr >> 16 & 0xFF);
    config.bLive = true;
    ComPtr<CTestPatternSource> source;
    const HRESULT hr = CTestPatternSource::Create(config, &source);
    if (FAILED(hr)) {
        *pError = "cannot make a " + std::string(PixelFormatName(spec.format)) + " " +
                  std::to_string(spec.nWidth) + "x" + std::to_string(spec.nHeight) + " test pattern";
        return hr;
    }
    *ppFilter = ComPtr<IBaseFilter>(source.Get());
    return S_OK;
}

}  // namespace orvalen_mix
