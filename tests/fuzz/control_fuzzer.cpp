// The control interfaces against any values: a sequence of calls taken from the input (every
// setter and getter of IOrvalenControl, the setters of IOrvalenLayerEffects, any index, any float
// bit pattern: NaN, infinities, denormals, huge values)
// on a mixer with two inputs, each few calls followed by a composed frame, so that whatever the
// calls set is also drawn.
#include <cstdint>
#include <vector>

#include "layers/orvalen_layer_effects.h"
#include "tests/filter/compose_harness.h"
#include "tests/fuzz/fuzz_input.h"

using compose_test::CMixerRig;
using compose_test::SolidFrame;
using compose_test::VideoType;
using orvalen_fuzz::CFuzzInput;

namespace {

// An index near the valid ones most of the time, any int otherwise.
int ReadIndex(CFuzzInput& in)
{
    const unsigned k = in.Pick(8);
    return k < 6 ? static_cast<int>(k) - 2 : in.Read<int>();
}

void CallOne(IOrvalenControl* c, CFuzzInput& in)
{
    const int i = ReadIndex(in);
    const auto f = [&in] { return in.Read<float>(); };
    float x = 0, y = 0, z = 0, m[16] = {};
    BOOL b = 0;
    switch (in.Pick(20)) {
        case 0:
            (void)c->SetInputVisible(i, in.Read<BOOL>());
            break;
        case 1:
            (void)c->GetInputVisible(i, &b);
            break;
        case 2:
            (void)c->SetScaling(i, f(), f());
            break;
        case 3:
            (void)c->GetScaling(i, &x, &y);
            break;
        case 4:
            (void)c->SetRotation(i, f(), f(), f());
            break;
        case 5:
            (void)c->GetRotation(i, &x, &y, &z);
            break;
        case 6:
            (void)c->SetTranslation(i, f(), f(), f());
            break;
        case 7:
            (void)c->GetTranslation(i, &x, &y, &z);
            break;
        case 8:
            for (float& v : m) v = f();
            (void)c->SetTransform(i, m);
            break;
        case 9:
            (void)c->GetTransform(i, m);
            break;
        case 10:
            (void)c->SetAlpha(i, f());
            break;
        case 11:
            (void)c->GetAlpha(i, &x);
            break;
        case 12:
            (void)c->SetDepthTest(i, in.Read<BOOL>());
            break;
        case 13:
            (void)c->GetDepthTest(i, &b);
            break;
        case 14:
            (void)c->SetBackgroundColor(in.Read<COLORREF>());
            break;
        case 15: {
            // Output sizes apply at the next connection; keep them small enough to draw.
            (void)c->SetOutputSize(static_cast<int>(in.Pick(80)) - 8, static_cast<int>(in.Pick(80)) - 8);
            break;
        }
        case 16: {
            BSTR name = nullptr;
            if (SUCCEEDED(c->GetInputName(i, &name))) SysFreeString(name);
            break;
        }
        case 17: {
            AM_MEDIA_TYPE mt{};
            if (c->GetInputMediaType(i, &mt) == S_OK) FreeMediaType(mt);
            break;
        }
        case 18: {
            int n = 0;
            (void)c->GetInputCount(&n);
            break;
        }
        default: {
            COLORREF cr = 0;
            (void)c->GetBackgroundColor(&cr);
            break;
        }
    }
}

// The effects interface: crops, blend modes, keys, corner pins and sampling filters with any
// values, and any output rate.
void CallOneEffect(IOrvalenLayerEffects* e, CFuzzInput& in)
{
    const int i = ReadIndex(in);
    const auto f = [&in] { return in.Read<float>(); };
    const auto n = [&in] { return in.Read<int>(); };
    switch (in.Pick(8)) {
        case 0:
            (void)e->SetCrop(i, n(), n(), n(), n());
            break;
        case 1:
            (void)e->SetBlendMode(i, n());
            break;
        case 2:
            (void)e->SetChromaKey(i, in.Read<BOOL>(), in.Read<COLORREF>(), f(), f(), f());
            break;
        case 3:
            (void)e->SetLumaKey(i, in.Read<BOOL>(), f(), f(), f());
            break;
        case 4: {
            float corners[8];
            for (float& c : corners) c = f();
            (void)e->SetCornerPin(i, corners);
            break;
        }
        case 5:
            (void)e->SetSamplingFilter(i, n());
            break;
        case 6:
            (void)e->SetOutputRate(n(), n());
            break;
        default: {
            float corners[8];
            (void)e->GetCornerPin(i, corners);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t cb)
{
    CFuzzInput in(pData, cb);
    CMixerRig rig;
    const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, 24, 16);
    const BYTE white[4] = {255, 255, 255, 255};
    const std::vector<BYTE> frame = SolidFrame(mt, white);
    rig.AddInput(mt);
    rig.AddInput(mt);
    if (FAILED(rig.ConnectOutput()) || FAILED(rig.Run())) return 0;
    ComPtr<IOrvalenLayerEffects> pEffects;
    if (FAILED(rig.Mixer()->QueryInterface(IID_IOrvalenLayerEffects,
                                           reinterpret_cast<void**>(pEffects.ReleaseAndGetAddressOf()))))
        return 0;
    for (int n = 0; n < 64 && !in.Empty(); ++n) {
        if (in.Pick(4) == 0)
            CallOneEffect(pEffects.Get(), in);
        else
            CallOne(rig.Control(), in);
        if (n % 4 == 3) (void)rig.PushDue(static_cast<int>(in.Pick(2)), frame);
    }
    (void)rig.PushDue(0, frame);
    (void)rig.Stop();
    return 0;
}
