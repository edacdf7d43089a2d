#include "formats/keying.h"

#include <algorithm>
#include <cmath>

#include "formats/conversion_kernels.h"
#include "formats/conversions.h"
#include "formats/keying_kernels.h"

namespace {

std::int32_t ToByteScale(float v)
{
    return static_cast<std::int32_t>(std::lround(static_cast<double>(v) * 255.0));
}

std::int32_t RampFactor(std::int32_t range)
{
    return range > 0 ? static_cast<std::int32_t>((std::int64_t{255} << 16) / range) : 0;
}

}  // namespace

KeyProgram MakeKeyProgram(const ChromaKeySettings& chroma, const LumaKeySettings& luma)
{
    KeyProgram p;
    if (chroma.bEnable) {
        const std::int32_t r = static_cast<std::int32_t>(chroma.crKey & 0xFF);
        const std::int32_t g = static_cast<std::int32_t>((chroma.crKey >> 8) & 0xFF);
        const std::int32_t b = static_cast<std::int32_t>((chroma.crKey >> 16) & 0xFF);
        p.bChroma = true;
        p.nKeyCb = keying::ChromaB(b, g, r);
        p.nKeyCr = keying::ChromaR(b, g, r);
        const std::int32_t inner = ToByteScale(chroma.fTolerance);
        const std::int32_t outer = ToByteScale(chroma.fTolerance + chroma.fSoftness);
        p.nInner2 = inner * inner;
        p.nChromaRange = outer * outer - p.nInner2;
        p.nChromaFactor = RampFactor(p.nChromaRange);
        p.nSpillChannel = (g >= r && g >= b) ? 1 : (r >= b ? 2 : 0);
        p.nSpill = static_cast<std::int32_t>(std::lround(static_cast<double>(chroma.fSpill) * 256.0));
    }
    if (luma.bEnable) {
        p.bLuma = true;
        p.nLow = ToByteScale(luma.fLow);
        p.nHigh = ToByteScale(luma.fHigh);
        p.nLumaSoft = ToByteScale(luma.fSoftness);
        p.nLumaFactor = RampFactor(p.nLumaSoft);
    }
    return p;
}

void ApplyKeysReference(const KeyProgram& program, BYTE* pPixels, std::size_t count, bool bPictureAlpha)
{
    keying::KeyPixels(program, pPixels, count, bPictureAlpha);
}

void ApplyKeys(const KeyProgram& program, BYTE* pPixels, std::size_t count, bool bPictureAlpha)
{
    if (!program.Active()) return;
    if (ActiveConversionPath() == ConversionPath::Avx2 && ProcessorHasAvx512Keys() &&
        conversion_kernels::g_bAvx512Allowed.load(std::memory_order_relaxed))
        ApplyKeysAvx512(program, pPixels, count, bPictureAlpha);
    else if (ActiveConversionPath() == ConversionPath::Avx2)
        ApplyKeysAvx2(program, pPixels, count, bPictureAlpha);
    else if (ActiveConversionPath() == ConversionPath::Sse2)
        ApplyKeysSse2(program, pPixels, count, bPictureAlpha);
    else
        ApplyKeysReference(program, pPixels, count, bPictureAlpha);
}
