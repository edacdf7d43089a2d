// The mixer's input pins against any media type and any sample: a type built from the input
// (major type, subtype, format type and a format block of any length and content) is offered to
// an input; when it connects, samples of any length are pushed through, some of them announcing
// another type of the same kind. The output is connected only for small frames, so that the
// composed path runs too without the fuzzer spending its time on huge pictures.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "io/video_format.h"
#include "tests/filter/compose_harness.h"
#include "tests/fuzz/fuzz_input.h"

using compose_test::CMixerRig;
using compose_test::SampleFields;
using orvalen_fuzz::CFuzzInput;

namespace {

GUID ReadGuid(CFuzzInput& in)
{
    GUID g{};
    g.Data1 = in.Read<std::uint32_t>();
    g.Data2 = in.Read<std::uint16_t>();
    g.Data3 = in.Read<std::uint16_t>();
    for (BYTE& b : g.Data4) b = in.Read<BYTE>();
    return g;
}

// A type, usually a plausible one: most choices pick a known value, the rest take raw bytes.
CMediaType MakeType(CFuzzInput& in)
{
    static const GUID* const kSubtypes[] = {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB565,
                                            &MEDIASUBTYPE_YUY2};
    CMediaType mt;
    const unsigned major = in.Pick(8);
    mt.majortype = major < 7 ? MEDIATYPE_Video : ReadGuid(in);
    const unsigned sub = in.Pick(5);
    mt.subtype = sub < 4 ? *kSubtypes[sub] : ReadGuid(in);
    const unsigned formatType = in.Pick(8);
    mt.formattype = formatType < 6 ? FORMAT_VideoInfo : formatType == 6 ? GUID_NULL : ReadGuid(in);

    // The format block: none, one byte short of a VIDEOINFOHEADER, exactly one, or longer.
    const unsigned shape = in.Pick(4);
    std::size_t cb = shape == 0   ? 0
                     : shape == 1 ? sizeof(VIDEOINFOHEADER) - 1
                     : shape == 2 ? sizeof(VIDEOINFOHEADER)
                                  : sizeof(VIDEOINFOHEADER) + in.Pick(64);
    std::vector<BYTE> block(cb);
    const auto bytes = in.Bytes(cb);
    std::copy(bytes.begin(), bytes.end(), block.begin());
    // Mostly a small frame size, so that connections succeed and pictures stay cheap; otherwise
    // whatever the bytes say, INT_MIN heights included.
    if (cb >= sizeof(VIDEOINFOHEADER) && in.Pick(4) != 0) {
        VIDEOINFOHEADER vih;
        std::memcpy(&vih, block.data(), sizeof vih);
        vih.bmiHeader.biWidth = static_cast<LONG>(in.Pick(40)) - 4;
        vih.bmiHeader.biHeight = static_cast<LONG>(in.Pick(40)) - 20;
        std::memcpy(block.data(), &vih, sizeof vih);
    }
    if (cb > 0 && !mt.SetFormat(block.data(), static_cast<ULONG>(cb))) throw std::bad_alloc();
    return mt;
}

bool SmallFrame(const CMediaType& mt)
{
    VideoFormat vf;
    if (FAILED(VideoFormatFromMediaType(mt, &vf))) return false;
    return vf.nWidth <= 64 && vf.nHeight <= 64;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t cb)
{
    CFuzzInput in(pData, cb);
    const CMediaType mt = MakeType(in);
    VideoFormat vf;
    (void)VideoFormatFromMediaType(mt, &vf);

    CMixerRig rig;
    const LONG cbBuffer = 1 + static_cast<LONG>(in.Read<std::uint16_t>() % 20000);
    try {
        (void)rig.AddInput(mt, cbBuffer);
    } catch (const std::runtime_error&) {
        return 0;  // refused: that is an answer too
    }
    if (SmallFrame(mt)) (void)rig.ConnectOutput();
    if (FAILED(rig.Run())) return 0;

    std::vector<CMediaType> announced;
    announced.reserve(8);
    for (int n = 0; n < 8 && !in.Empty(); ++n) {
        SampleFields fields;
        fields.flags = in.Read<std::uint32_t>();
        fields.tStart = in.Read<std::int64_t>();
        fields.tStop = in.Read<std::int64_t>();
        if (in.Pick(4) == 0) {
            announced.push_back(MakeType(in));
            fields.pNewType = &announced.back();
        }
        const std::size_t cbSample = in.Read<std::uint16_t>() % (static_cast<std::size_t>(cbBuffer) + 1);
        std::vector<BYTE> data(cbSample);
        const auto bytes = in.Bytes(cbSample);
        std::copy(bytes.begin(), bytes.end(), data.begin());
        (void)rig.PushDue(0, data, fields);
    }
    (void)rig.Stop();
    return 0;
}
