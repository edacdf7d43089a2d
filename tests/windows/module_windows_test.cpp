// Orvalen.dll on the system's COM and media graph (run through Wine in CI): registration with
// regsvr32 and the filter mapper's record, creation by class identifier, graphs in the system's
// filter graph manager from AVI files through the system's splitter into a sample grabber, and
// unregistration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "layers/orvalen_control.h"
#include "tests/windows/graph_support.h"
#include "platform/com/comptr.h"
#include "platform/com/guid.h"
#include "platform/media/interfaces.h"

// clang-format off
#include <windows.h>
#include <qedit.h>
// clang-format on

extern "C" const CLSID CLSID_SampleGrabber;
extern "C" const CLSID CLSID_NullRenderer;

namespace {

using namespace orvalen_windows_test;

std::wstring ReadText(HKEY root, const std::wstring& key, const wchar_t* name)
{
    wchar_t buffer[1024] = {};
    DWORD cb = sizeof buffer;
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &cb) != ERROR_SUCCESS) return {};
    return buffer;
}

std::vector<BYTE> ReadBinary(HKEY root, const std::wstring& key, const wchar_t* name)
{
    std::vector<BYTE> bytes(4096);
    DWORD cb = static_cast<DWORD>(bytes.size());
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_BINARY, nullptr, bytes.data(), &cb) != ERROR_SUCCESS)
        return {};
    bytes.resize(cb);
    return bytes;
}

bool SameText(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(RunRegsvr32(false), 0u) << "regsvr32 " << std::string(ModulePath().begin(), ModulePath().end());
    }
    void TearDown() override
    {
        EXPECT_EQ(RunRegsvr32(true), 0u);
        CoUninitialize();
    }
};

TEST_F(ModuleTest, RegistrationWritesTheClassAndTheMapperRecordAndIsUndone)
{
    const std::wstring classKey = L"CLSID\\" + GuidToWString(CLSID_OrvalenFilter);
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, classKey, nullptr), L"Kestrin Orvalen");
    EXPECT_TRUE(SameText(ReadText(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", nullptr), ModulePath()));
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", L"ThreadingModel"), L"Both");

    // The mapper's record among the media-graph filters: version 2 of the binary form, merit
    // MERIT_DO_NOT_USE, so that automatic graph building never inserts the mixer.
    const std::wstring record = L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" +
                                GuidToWString(CLSID_OrvalenFilter);
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, record, L"FriendlyName"), L"Kestrin Orvalen");
    const std::vector<BYTE> data = ReadBinary(HKEY_CLASSES_ROOT, record, L"FilterData");
    ASSERT_GE(data.size(), 12u);
    DWORD version = 0, merit = 0, pins = 0;
    std::memcpy(&version, data.data(), 4);
    std::memcpy(&merit, data.data() + 4, 4);
    std::memcpy(&pins, data.data() + 8, 4);
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(merit, 0x00200000u);
    EXPECT_EQ(pins, 2u);

    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(CoCreateInstance(CLSID_OrvalenFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(filter.ReleaseAndGetAddressOf())),
              S_OK);
    ComPtr<IOrvalenControl> control;
    ASSERT_EQ(filter->QueryInterface(IID_IOrvalenControl, reinterpret_cast<void**>(control.ReleaseAndGetAddressOf())),
              S_OK);
    EXPECT_EQ(control->SetAlpha(0, 0.5f), S_OK);
    float alpha = 0;
    EXPECT_EQ(control->GetAlpha(0, &alpha), S_OK);
    EXPECT_EQ(alpha, 0.5f);
    control = nullptr;
    filter = nullptr;

    ASSERT_EQ(RunRegsvr32(true), 0u);
    IBaseFilter* pNone = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_OrvalenFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&pNone)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(pNone, nullptr);
    EXPECT_TRUE(ReadText(HKEY_CLASSES_ROOT, record, L"FriendlyName").empty());
    ASSERT_EQ(RunRegsvr32(false), 0u);  // for TearDown
}

struct FormatCase {
    const char* name;       // the AVI file's stem (tests/windows/CMakeLists.txt makes them)
    GUID subtype;           // what the splitter offers
    int tolerance;          // per channel, against the colour the file was made with
};

class GraphTest : public ModuleTest, public ::testing::WithParamInterface<FormatCase> {};

// One AVI of a single colour, through the system's source and splitter into Input0, out through a
// sample grabber: the graph runs to EC_COMPLETE, a free input appears after the connection, and
// the last frame is the file's colour in the file's format.
TEST_P(GraphTest, AnAviFileIsMixedThroughTheSystemsSplitter)
{
    const FormatCase& c = GetParam();
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(graph.ReleaseAndGetAddressOf())),
              S_OK);
    ComPtr<IBaseFilter> mixer, grabberFilter, sink, source;
    ASSERT_EQ(CoCreateInstance(CLSID_OrvalenFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(mixer.ReleaseAndGetAddressOf())),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(grabberFilter.ReleaseAndGetAddressOf())),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(sink.ReleaseAndGetAddressOf())),
              S_OK);
    ASSERT_EQ(graph->AddFilter(mixer.Get(), L"Orvalen"), S_OK);
    ASSERT_EQ(graph->AddFilter(grabberFilter.Get(), L"Grabber"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.Get(), L"Sink"), S_OK);
    ComPtr<ISampleGrabber> grabber;
    ASSERT_EQ(grabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(grabber.ReleaseAndGetAddressOf())),
              S_OK);
    ASSERT_EQ(grabber->SetBufferSamples(TRUE), S_OK);

    const std::wstring file = SystemPath((std::string(ORVALEN_AVI_DIR) + "/" + c.name + ".avi").c_str());
    ASSERT_EQ(graph->AddSourceFilter(file.c_str(), L"Source", source.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(CountPins(mixer.Get(), PINDIR_INPUT), 1);
    ASSERT_EQ(graph->Connect(FreePin(source.Get(), PINDIR_OUTPUT).Get(), FreePin(mixer.Get(), PINDIR_INPUT).Get()),
              S_OK);
    EXPECT_EQ(CountPins(mixer.Get(), PINDIR_INPUT), 2) << "a free input after the connection";
    ASSERT_EQ(graph->Connect(FreePin(mixer.Get(), PINDIR_OUTPUT).Get(),
                             FreePin(grabberFilter.Get(), PINDIR_INPUT).Get()),
              S_OK);
    ASSERT_EQ(graph->Connect(FreePin(grabberFilter.Get(), PINDIR_OUTPUT).Get(), FreePin(sink.Get(), PINDIR_INPUT).Get()),
              S_OK);
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(grabber->GetConnectedMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, c.subtype) << "the output has input 0's format";
    ASSERT_EQ(mt.formattype, FORMAT_VideoInfo);
    const BITMAPINFOHEADER bmi = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
    CoTaskMemFree(mt.pbFormat);

    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control.ReleaseAndGetAddressOf())), S_OK);
    ASSERT_EQ(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(events.ReleaseAndGetAddressOf())), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(30000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_TRUE(SUCCEEDED(control->Stop()));

    LONG cb = 0;
    ASSERT_EQ(grabber->GetCurrentBuffer(&cb, nullptr), S_OK);
    std::vector<BYTE> frame(static_cast<std::size_t>(cb));
    ASSERT_EQ(grabber->GetCurrentBuffer(&cb, reinterpret_cast<long*>(frame.data())), S_OK);
    // The centre pixel as R, G, B.
    const int width = bmi.biWidth, height = std::abs(bmi.biHeight);
    const int x = width / 2, y = height / 2;
    int rgb[3] = {};
    if (c.subtype == MEDIASUBTYPE_YUY2) {
        const BYTE* p = frame.data() + (static_cast<std::size_t>(y) * width + (x & ~1)) * 2;
        const double Y = p[0], U = p[1] - 128.0, V = p[3] - 128.0;
        const double yy = 1.164 * (Y - 16);  // studio range, BT.601
        rgb[0] = static_cast<int>(yy + 1.596 * V + 0.5);
        rgb[1] = static_cast<int>(yy - 0.392 * U - 0.813 * V + 0.5);
        rgb[2] = static_cast<int>(yy + 2.017 * U + 0.5);
    } else {
        const int bytes = bmi.biBitCount / 8;
        const int stride = (width * bytes + 3) & ~3;
        const BYTE* p = frame.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * bytes;
        if (bytes == 2) {
            const unsigned v = p[0] | (p[1] << 8);
            rgb[0] = static_cast<int>(((v >> 11) & 31) * 255 / 31);
            rgb[1] = static_cast<int>(((v >> 5) & 63) * 255 / 63);
            rgb[2] = static_cast<int>((v & 31) * 255 / 31);
        } else {
            rgb[0] = p[2];
            rgb[1] = p[1];
            rgb[2] = p[0];
        }
    }
    const int expected[3] = {0x33, 0x66, 0xCC};  // the colour the files are made with
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgb[k], expected[k], c.tolerance) << "channel " << k;

    // A disconnection frees Input0 again, and the spare free input goes: one free input is left.
    ASSERT_EQ(graph->RemoveFilter(source.Get()), S_OK);
    EXPECT_EQ(CountPins(mixer.Get(), PINDIR_INPUT), 1);
}

// The bounds: RGB32 and RGB24 reach the device and come back unchanged but for the blend's
// rounding (1 of 255); YUY2 goes through our conversions into and out of RGB and the check's own
// BT.601 arithmetic (a few steps of rounding). An AVI file cannot hold RGB565 (a 16-bit BI_RGB
// stream is RGB555, which the mixer does not take), so that format is left to the Linux tests.
INSTANTIATE_TEST_SUITE_P(Formats, GraphTest,
                         ::testing::Values(FormatCase{"rgb32", MEDIASUBTYPE_RGB32, 1},
                                           FormatCase{"rgb24", MEDIASUBTYPE_RGB24, 1},
                                           FormatCase{"yuy2", MEDIASUBTYPE_YUY2, 6}),
                         [](const ::testing::TestParamInfo<FormatCase>& param) { return std::string(param.param.name); });

}  // namespace
