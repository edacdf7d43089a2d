// The mixer's property page in the system's property frame (through Wine in CI), on a mixer that
// runs in the system's filter graph: two AVI files through the system's source and splitter into
// Input0 and Input1, the output through a sample grabber. The frame runs on a thread of its own,
// as a host's would; the test finds its windows and drives the page's controls with the window
// messages that a user's input makes (trackbar keys and positions, check-box clicks, list-view
// states, the swatch's click), then checks the change through IOrvalenControl and in the next
// output frame. It also opens and closes the system's colour dialog, follows the link to a
// harmless handler, and saves a screenshot of the frame as PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "layers/orvalen_control.h"
#include "layers/orvalen_layer_effects.h"
#include "platform/com/comptr.h"
#include "tests/windows/graph_support.h"
#include "ui/page_resources.h"

// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <olectl.h>
#include <ocidl.h>
#include <prsht.h>
#include <qedit.h>
#include <shlwapi.h>
#include <wincodec.h>
// clang-format on

extern "C" const CLSID CLSID_SampleGrabber;
extern "C" const CLSID CLSID_NullRenderer;

namespace {

using namespace orvalen_windows_test;

// The page's controls (its dialog template).
constexpr int kAlphaSlider = IDC_ALPHA_SLIDER;
constexpr int kAlphaLabel = IDC_ALPHA_LABEL;
constexpr int kInputList = IDC_INPUT_LIST;
constexpr int kSwatch = IDC_BACKGROUND_SWATCH;
constexpr int kScalingXSlider = IDC_SCALING_X_SLIDER;
constexpr int kDepthCheck = IDC_DEPTH_CHECK;
constexpr int kLink = IDC_HEADER_LINK;

// The colour dialog's red, green and blue fields in its full form (the system's template
// numbers them so; mingw-w64's dlgs.h leaves them out).
constexpr int kColourRed = 706, kColourGreen = 707, kColourBlue = 708;

constexpr COLORREF kColour0 = RGB(0x33, 0x66, 0xCC);  // page0.avi, into Input0
constexpr COLORREF kColour1 = RGB(0xCC, 0x66, 0x33);  // page1.avi, into Input1, drawn over it
constexpr int kWidth = 64, kHeight = 48;              // both files' frames, and so the output's

// Waits for up to ms milliseconds while dispatching this thread's messages, as a host's
// user-interface thread does: the graph, and with it the mixer's hidden device window, were made
// on the test's thread, and messages sent to them from other threads wait until it dispatches.
void PumpMessages(DWORD ms)
{
    for (const DWORD t0 = GetTickCount();;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        const DWORD elapsed = GetTickCount() - t0;
        if (elapsed >= ms) return;
        MsgWaitForMultipleObjectsEx(0, nullptr, ms - elapsed, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

// The RGB32 output frames' centre and left-edge pixels, as the grabber's callback sees them on
// the streaming thread.
struct Frame {
    COLORREF centre;
    COLORREF left;  // x = 2, y = the middle row
};

class FrameRecorder : public ISampleGrabberCB {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lives in the fixture, longer than the graph that calls it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* pSample) override
    {
        BYTE* p = nullptr;
        if (FAILED(pSample->GetPointer(&p)) || pSample->GetActualDataLength() < kWidth * kHeight * 4)
            return S_OK;
        const auto at = [p](int x, int y) {
            const BYTE* q = p + (static_cast<std::size_t>(y) * kWidth + x) * 4;
            return RGB(q[2], q[1], q[0]);
        };
        std::lock_guard<std::mutex> lock(m_cs);
        m_frames.push_back(Frame{at(kWidth / 2, kHeight / 2), at(2, kHeight / 2)});
        return S_OK;
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_frames.size();
    }
    // The second frame after `n` were recorded (the one under way at a change may predate it),
    // or nothing when the stream does not get that far within the time.
    bool FrameAfter(std::size_t n, Frame* pFrame, DWORD ms = 10000)
    {
        for (const DWORD t0 = GetTickCount(); GetTickCount() - t0 < ms; PumpMessages(20)) {
            std::lock_guard<std::mutex> lock(m_cs);
            if (m_frames.size() >= n + 2) {
                *pFrame = m_frames[n + 1];
                return true;
            }
        }
        return false;
    }

private:
    std::mutex m_cs;
    std::vector<Frame> m_frames;  // m_cs
};

bool Near(COLORREF a, COLORREF b, int tolerance)
{
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance &&
           std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

std::string Hex(COLORREF c)
{
    char text[16];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return text;
}

std::wstring ClassOf(HWND hwnd)
{
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
}

std::wstring TextOf(HWND hwnd)
{
    wchar_t text[260] = {};
    GetWindowTextW(hwnd, text, 260);
    return text;
}

std::string Narrow(const std::wstring& s)
{
    return std::string(s.begin(), s.end());
}

// Window enumeration collects into a list (the callbacks are the system's calling convention).
BOOL CALLBACK CollectWindow(HWND hwnd, LPARAM lParam)
{
    reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hwnd);
    return TRUE;
}

// The first descendant of `parent` for which `match` holds.
HWND FindDescendant(HWND parent, const std::function<bool(HWND)>& match)
{
    std::vector<HWND> windows;
    EnumChildWindows(parent, &CollectWindow, reinterpret_cast<LPARAM>(&windows));
    for (HWND hwnd : windows)
        if (match(hwnd)) return hwnd;
    return nullptr;
}

// The visible top-level windows of a thread, of the dialog class.
std::vector<HWND> ThreadDialogs(DWORD threadId)
{
    std::vector<HWND> windows, dialogs;
    EnumThreadWindows(threadId, &CollectWindow, reinterpret_cast<LPARAM>(&windows));
    for (HWND hwnd : windows)
        if (IsWindowVisible(hwnd) && ClassOf(hwnd) == L"#32770") dialogs.push_back(hwnd);
    return dialogs;
}

template <typename Predicate>
bool WaitFor(Predicate done, DWORD ms = 10000)
{
    for (const DWORD t0 = GetTickCount(); GetTickCount() - t0 < ms; PumpMessages(20))
        if (done()) return true;
    return done();
}

// The mixer with page0.avi into Input0 and page1.avi into Input1, its output through a sample
// grabber into a null renderer, running; the module registered for the test's time.
class PageFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(RunRegsvr32(false), 0u);
        m_graph = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
        m_mixer = Create<IBaseFilter>(CLSID_OrvalenFilter, IID_IBaseFilter);
        m_grabberFilter = Create<IBaseFilter>(CLSID_SampleGrabber, IID_IBaseFilter);
        m_sink = Create<IBaseFilter>(CLSID_NullRenderer, IID_IBaseFilter);
        ASSERT_TRUE(m_graph && m_mixer && m_grabberFilter && m_sink);
        ASSERT_EQ(m_graph->AddFilter(m_mixer.Get(), L"Orvalen"), S_OK);
        ASSERT_EQ(m_graph->AddFilter(m_grabberFilter.Get(), L"Grabber"), S_OK);
        ASSERT_EQ(m_graph->AddFilter(m_sink.Get(), L"Sink"), S_OK);
        ASSERT_EQ(m_mixer->QueryInterface(IID_IOrvalenControl,
                                          reinterpret_cast<void**>(m_control.ReleaseAndGetAddressOf())),
                  S_OK);
        // The logo strip comes to rest over the middle rows of so small a picture: off.
        ComPtr<IOrvalenLayerEffects> effects;
        ASSERT_EQ(m_mixer->QueryInterface(IID_IOrvalenLayerEffects,
                                          reinterpret_cast<void**>(effects.ReleaseAndGetAddressOf())),
                  S_OK);
        ASSERT_EQ(effects->SetLogoVisible(FALSE), S_OK);
        for (const char* stem : {"page0", "page1"}) {
            const std::wstring file =
                SystemPath((std::string(ORVALEN_AVI_DIR) + "/" + stem + ".avi").c_str());
            ComPtr<IBaseFilter> source;
            ASSERT_EQ(m_graph->AddSourceFilter(file.c_str(), nullptr, source.ReleaseAndGetAddressOf()), S_OK);
            ASSERT_EQ(m_graph->Connect(FreePin(source.Get(), PINDIR_OUTPUT).Get(),
                                       FreePin(m_mixer.Get(), PINDIR_INPUT).Get()),
                      S_OK)
                << stem;
        }
        ASSERT_EQ(m_graph->Connect(FreePin(m_mixer.Get(), PINDIR_OUTPUT).Get(),
                                   FreePin(m_grabberFilter.Get(), PINDIR_INPUT).Get()),
                  S_OK);
        ASSERT_EQ(m_graph->Connect(FreePin(m_grabberFilter.Get(), PINDIR_OUTPUT).Get(),
                                   FreePin(m_sink.Get(), PINDIR_INPUT).Get()),
                  S_OK);
        ComPtr<ISampleGrabber> grabber;
        ASSERT_EQ(m_grabberFilter->QueryInterface(IID_ISampleGrabber,
                                                  reinterpret_cast<void**>(grabber.ReleaseAndGetAddressOf())),
                  S_OK);
        ASSERT_EQ(grabber->SetCallback(&m_recorder, 0), S_OK);
        ASSERT_EQ(m_graph->QueryInterface(IID_IMediaControl,
                                          reinterpret_cast<void**>(m_run.ReleaseAndGetAddressOf())),
                  S_OK);
        ASSERT_TRUE(SUCCEEDED(m_run->Run()));
        // Until Input1's first sample arrives, its texture is blank: wait for a frame of both.
        Frame frame{};
        ASSERT_TRUE(WaitFor([&] {
            return m_recorder.FrameAfter(m_recorder.Count(), &frame) && Near(frame.centre, kColour1, 1);
        })) << "the graph makes no frames of Input1's colour: "
            << Hex(frame.centre);
    }

    void TearDown() override
    {
        CloseFrame();
        if (m_run) m_run->Stop();
        m_run = nullptr;
        m_control = nullptr;
        m_sink = m_grabberFilter = m_mixer = nullptr;
        m_graph = nullptr;
        EXPECT_EQ(RunRegsvr32(true), 0u);
        CoUninitialize();
    }

    // Opens the mixer's pages in the system's property frame on a thread of its own (a single-
    // threaded apartment, as a host's user-interface thread is) and finds the frame and the page.
    void OpenFrame()
    {
        ComPtr<ISpecifyPropertyPages> specify;
        ASSERT_EQ(m_mixer->QueryInterface(IID_ISpecifyPropertyPages,
                                          reinterpret_cast<void**>(specify.ReleaseAndGetAddressOf())),
                  S_OK);
        CAUUID pages{};
        ASSERT_EQ(specify->GetPages(&pages), S_OK);
        ASSERT_EQ(pages.cElems, 1u);
        const CLSID page = pages.pElems[0];
        CoTaskMemFree(pages.pElems);

        std::atomic<DWORD> threadId{0};
        m_bFrameDone = false;
        IUnknown* pObject = m_mixer.Get();
        m_frameThread = std::thread([this, page, pObject, &threadId] {
            threadId = GetCurrentThreadId();
            if (FAILED(OleInitialize(nullptr))) {
                m_bFrameDone = true;
                return;
            }
            CLSID clsid = page;
            IUnknown* objects[] = {pObject};
            m_hrFrame =
                OleCreatePropertyFrame(nullptr, 0, 0, L"Orvalen", 1, objects, 1, &clsid, 0, 0, nullptr);
            m_bFrameDone = true;
            OleUninitialize();
        });
        ASSERT_TRUE(WaitFor([&] { return threadId != 0; }));
        m_frameThreadId = threadId;
        ASSERT_TRUE(WaitFor(
            [&] {
                for (HWND hwnd : ThreadDialogs(m_frameThreadId)) {
                    const HWND list =
                        FindDescendant(hwnd, [](HWND h) { return GetDlgCtrlID(h) == kInputList; });
                    if (list) {
                        m_frame = hwnd;
                        m_page = GetParent(list);
                        return true;
                    }
                }
                return false;
            },
            30000))
            << "no property frame with the page appeared";
    }

    // Presses a button of the frame (IDOK, IDCANCEL) and waits for the frame to return. A frame
    // that does not close (a test stopped with the colour dialog open, or before the frame was
    // found) has every dialog of its thread cancelled after a while.
    void CloseFrame(int id = IDCANCEL)
    {
        if (!m_frameThread.joinable()) return;
        if (m_frame && IsWindow(m_frame)) PostMessageW(GetDlgItem(m_frame, id), BM_CLICK, 0, 0);
        for (const DWORD t0 = GetTickCount(); !m_bFrameDone && GetTickCount() - t0 < 30000;
             PumpMessages(20)) {
            if (GetTickCount() - t0 < 5000) continue;
            for (HWND hwnd : ThreadDialogs(m_frameThreadId))
                PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        }
        if (m_bFrameDone) {
            m_frameThread.join();
        } else {
            ADD_FAILURE() << "the property frame does not close";
            m_frameThread.detach();
        }
        m_frame = m_page = nullptr;
    }

    HWND Control(int id) const { return GetDlgItem(m_page, id); }

    // The second output frame from now.
    Frame NextFrame()
    {
        Frame frame{CLR_INVALID, CLR_INVALID};
        EXPECT_TRUE(m_recorder.FrameAfter(m_recorder.Count(), &frame)) << "no output frame after the change";
        return frame;
    }

    ComPtr<IGraphBuilder> m_graph;
    ComPtr<IBaseFilter> m_mixer, m_grabberFilter, m_sink;
    ComPtr<IOrvalenControl> m_control;
    ComPtr<IMediaControl> m_run;
    FrameRecorder m_recorder;
    std::thread m_frameThread;
    DWORD m_frameThreadId = 0;
    HRESULT m_hrFrame = E_FAIL;
    std::atomic<bool> m_bFrameDone{false};  // set by the frame's thread when the frame returns
    HWND m_frame = nullptr;                 // the property frame's window
    HWND m_page = nullptr;                  // the page's dialog in it
};

// What a user's input does to the page's controls, as window messages from the test's thread.
void SetRowChecked(HWND list, int row, bool bChecked)
{
    LVITEMW item{};
    item.stateMask = LVIS_STATEIMAGEMASK;
    item.state = INDEXTOSTATEIMAGEMASK(bChecked ? 2u : 1u);
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

void SelectRow(HWND list, int row)
{
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

std::wstring CellText(HWND list, int row, int column)
{
    wchar_t text[260] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 260;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return text;
}

// A key pressed and released on a focused trackbar: it moves itself and tells its parent.
void PressKey(HWND control, UINT key)
{
    SendMessageW(control, WM_KEYDOWN, key, 1);
    SendMessageW(control, WM_KEYUP, key, 0xC0000001);
}

// A trackbar dragged to a position: the thumb is set, and the parent told where it was let go.
void DragSlider(HWND slider, int position)
{
    SendMessageW(slider, TBM_SETPOS, TRUE, position);
    SendMessageW(GetParent(slider), WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, position),
                 reinterpret_cast<LPARAM>(slider));
    SendMessageW(GetParent(slider), WM_HSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0),
                 reinterpret_cast<LPARAM>(slider));
}

// A click of the left button in the middle of a control, posted as the mouse would send it: the
// control's own handling may open a modal window, which would block a sent message.
void PostClick(HWND control)
{
    RECT rc{};
    GetClientRect(control, &rc);
    const LPARAM at = MAKELPARAM(rc.right / 2, rc.bottom / 2);
    PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(control, WM_LBUTTONUP, 0, at);
}

// Running on Wine: ntdll has Wine's version function.
bool OnWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The screen's pixels under a window (as far as it lies on the screen) as 32-bit BGRX, top row
// first, and their rectangle in screen coordinates.
struct Capture {
    RECT rc{};
    std::vector<DWORD> pixels;
    COLORREF At(POINT screen) const
    {
        const LONG width = rc.right - rc.left;
        const DWORD v = pixels[static_cast<std::size_t>(screen.y - rc.top) * width + (screen.x - rc.left)];
        return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
};

Capture CaptureWindow(HWND hwnd)
{
    Capture capture;
    RECT rc{};
    GetWindowRect(hwnd, &rc);
    const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    IntersectRect(&capture.rc, &rc, &screen);
    const LONG width = capture.rc.right - capture.rc.left, height = capture.rc.bottom - capture.rc.top;
    if (width <= 0 || height <= 0) return capture;
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
    bmi.bmiHeader.biWidth = width;
    bmi.bmiHeader.biHeight = -height;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    void* pBits = nullptr;
    const HDC hdcScreen = GetDC(nullptr);
    const HDC hdc = CreateCompatibleDC(hdcScreen);
    const HBITMAP hbm = CreateDIBSection(hdc, &bmi, DIB_RGB_COLORS, &pBits, nullptr, 0);
    if (hbm && pBits) {
        const HGDIOBJ old = SelectObject(hdc, hbm);
        if (BitBlt(hdc, 0, 0, width, height, hdcScreen, capture.rc.left, capture.rc.top,
                   SRCCOPY | CAPTUREBLT)) {
            const auto* p = static_cast<const DWORD*>(pBits);
            capture.pixels.assign(p, p + static_cast<std::size_t>(width) * height);
        }
        SelectObject(hdc, old);
        DeleteObject(hbm);
    }
    DeleteDC(hdc);
    ReleaseDC(nullptr, hdcScreen);
    return capture;
}

// The capture as a PNG file, through the system's imaging codecs.
HRESULT SavePng(const Capture& capture, const std::wstring& path)
{
    const UINT width = static_cast<UINT>(capture.rc.right - capture.rc.left);
    const UINT height = static_cast<UINT>(capture.rc.bottom - capture.rc.top);
    if (capture.pixels.empty()) return E_FAIL;
    std::vector<DWORD> opaque(capture.pixels);
    for (DWORD& v : opaque) v |= 0xFF000000u;
    auto factory = Create<IWICImagingFactory>(CLSID_WICImagingFactory, IID_IWICImagingFactory);
    if (!factory) return E_NOINTERFACE;
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    HRESULT hr = factory->CreateStream(stream.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) hr = stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE);
    if (SUCCEEDED(hr))
        hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) hr = encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(frame.ReleaseAndGetAddressOf(), nullptr);
    if (SUCCEEDED(hr)) hr = frame->Initialize(nullptr);
    if (SUCCEEDED(hr)) hr = frame->SetSize(width, height);
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
    if (SUCCEEDED(hr) && format != GUID_WICPixelFormat32bppBGRA) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr))
        hr = frame->WritePixels(height, width * 4, static_cast<UINT>(opaque.size() * 4),
                                reinterpret_cast<BYTE*>(opaque.data()));
    if (SUCCEEDED(hr)) hr = frame->Commit();
    if (SUCCEEDED(hr)) hr = encoder->Commit();
    return hr;
}

// The list's check boxes, its selection, two sliders (by keys and by a drag) and the depth check
// box, each seen through IOrvalenControl and in the next output frame; Apply has nothing to
// commit, and what the page set stays when the frame closes with OK.
TEST_F(PageFrameTest, ControlsDriveTheRunningMixer)
{
    OpenFrame();
    const HWND list = Control(kInputList);
    ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 3) << "Input0, Input1 and the free Input2";
    EXPECT_EQ(CellText(list, 1, 0), L"Input1");
    EXPECT_EQ(CellText(list, 1, 1).rfind(L"64x48x32 @ 5.00 fps, ", 0), 0u) << Narrow(CellText(list, 1, 1));
    EXPECT_EQ(CellText(list, 2, 1), L"None");

    // Row 1 is not selected: its check box sets Input1's visibility.
    SetRowChecked(list, 1, false);
    BOOL visible = TRUE;
    EXPECT_EQ(m_control->GetInputVisible(1, &visible), S_OK);
    EXPECT_FALSE(visible);
    Frame frame = NextFrame();
    EXPECT_TRUE(Near(frame.centre, kColour0, 1)) << "Input1 hidden: " << Hex(frame.centre);
    SetRowChecked(list, 1, true);
    EXPECT_EQ(m_control->GetInputVisible(1, &visible), S_OK);
    EXPECT_TRUE(visible);
    frame = NextFrame();
    EXPECT_TRUE(Near(frame.centre, kColour1, 1)) << "Input1 shown again: " << Hex(frame.centre);

    // Selecting row 1 loads Input1's values; the alpha slider's Home key makes it transparent.
    SelectRow(list, 1);
    const HWND alpha = Control(kAlphaSlider);
    EXPECT_EQ(SendMessageW(alpha, TBM_GETPOS, 0, 0), 1000);
    PressKey(alpha, VK_HOME);
    EXPECT_EQ(SendMessageW(alpha, TBM_GETPOS, 0, 0), 0);
    float value = -1;
    EXPECT_EQ(m_control->GetAlpha(1, &value), S_OK);
    EXPECT_EQ(value, 0.0f);
    EXPECT_EQ(TextOf(Control(kAlphaLabel)), L"A = 0.000");
    frame = NextFrame();
    EXPECT_TRUE(Near(frame.centre, kColour0, 1)) << "Input1 at alpha 0: " << Hex(frame.centre);

    // Dragged to the middle: half of each colour.
    DragSlider(alpha, 500);
    EXPECT_EQ(m_control->GetAlpha(1, &value), S_OK);
    EXPECT_EQ(value, 0.5f);
    EXPECT_EQ(TextOf(Control(kAlphaLabel)), L"A = 0.500");
    const COLORREF half = RGB((0x33 + 0xCC + 1) / 2, 0x66, (0xCC + 0x33 + 1) / 2);
    frame = NextFrame();
    EXPECT_TRUE(Near(frame.centre, half, 2)) << "Input1 at alpha 0.5: " << Hex(frame.centre);

    // Scaling X to a half: Input1 covers the middle half of the width, Input0 shows at the edge.
    DragSlider(Control(kScalingXSlider), 500);
    float sx = 0, sy = 0;
    EXPECT_EQ(m_control->GetScaling(1, &sx, &sy), S_OK);
    EXPECT_EQ(sx, 0.5f);
    EXPECT_EQ(sy, 1.0f);
    frame = NextFrame();
    EXPECT_TRUE(Near(frame.centre, half, 2)) << Hex(frame.centre);
    EXPECT_TRUE(Near(frame.left, kColour0, 1)) << "left edge with Input1 at half width: " << Hex(frame.left);

    // The depth check box, clicked, turns Input1's depth test over.
    BOOL depthBefore = FALSE, depthAfter = FALSE;
    EXPECT_EQ(m_control->GetDepthTest(1, &depthBefore), S_OK);
    SendMessageW(Control(kDepthCheck), BM_CLICK, 0, 0);
    EXPECT_EQ(m_control->GetDepthTest(1, &depthAfter), S_OK);
    EXPECT_NE(depthAfter, depthBefore);
    EXPECT_EQ(SendMessageW(Control(kDepthCheck), BM_GETCHECK, 0, 0),
              depthAfter ? BST_CHECKED : BST_UNCHECKED);

    // Every edit is live, so the page is never dirty: Apply stays disabled, and applying anyway
    // (the frame's own message) changes nothing.
    const HWND apply =
        FindDescendant(m_frame, [](HWND h) { return ClassOf(h) == L"Button" && TextOf(h) == L"&Apply"; });
    ASSERT_NE(apply, nullptr);
    EXPECT_FALSE(IsWindowEnabled(apply));
    SendMessageW(m_frame, PSM_APPLY, 0, 0);
    EXPECT_EQ(m_control->GetAlpha(1, &value), S_OK);
    EXPECT_EQ(value, 0.5f);

    CloseFrame(IDOK);
    EXPECT_EQ(m_hrFrame, S_OK);
    EXPECT_EQ(m_control->GetAlpha(1, &value), S_OK);
    EXPECT_EQ(value, 0.5f);
    frame = NextFrame();
    EXPECT_TRUE(Near(frame.centre, half, 2)) << "after the frame closed: " << Hex(frame.centre);
}

// The swatch opens the system's colour dialog owned by the page: cancelled, it changes nothing;
// given a colour and confirmed, the background and the swatch take it. Then the frame is saved
// as a screenshot (Testing/page-frame.png) and its layout checked on the real controls and fonts.
TEST_F(PageFrameTest, ColourDialogAndScreenshot)
{
    // No input drawn: the output is the background colour.
    ASSERT_EQ(m_control->SetInputVisible(0, FALSE), S_OK);
    ASSERT_EQ(m_control->SetInputVisible(1, FALSE), S_OK);
    OpenFrame();
    const HWND swatch = Control(kSwatch);
    const auto colourDialog = [this] {
        for (HWND hwnd : ThreadDialogs(m_frameThreadId))
            if (hwnd != m_frame && GetDlgItem(hwnd, kColourRed)) return hwnd;
        return HWND{};
    };

    PostClick(swatch);
    HWND dialog = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (dialog = colourDialog()) != nullptr; })) << "no colour dialog opened";
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), m_frame) << "owned by the page's top-level window";
    EXPECT_EQ(GetDlgItemInt(dialog, kColourRed, nullptr, FALSE), 0u)
        << "the initial colour is the background's";
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(dialog); }));
    COLORREF background = CLR_INVALID;
    EXPECT_EQ(m_control->GetBackgroundColor(&background), S_OK);
    EXPECT_EQ(background, RGB(0, 0, 0)) << "a cancelled dialog changes nothing";

    const COLORREF chosen = RGB(40, 200, 90);
    PostClick(swatch);
    ASSERT_TRUE(WaitFor([&] { return (dialog = colourDialog()) != nullptr; })) << "no colour dialog opened";
    SetDlgItemInt(dialog, kColourRed, GetRValue(chosen), FALSE);
    SetDlgItemInt(dialog, kColourGreen, GetGValue(chosen), FALSE);
    SetDlgItemInt(dialog, kColourBlue, GetBValue(chosen), FALSE);
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(dialog); }));
    EXPECT_EQ(m_control->GetBackgroundColor(&background), S_OK);
    EXPECT_EQ(background, chosen) << Hex(background);
    Frame frame = NextFrame();
    EXPECT_TRUE(Near(frame.centre, chosen, 1)) << "the output's background: " << Hex(frame.centre);

    // The screenshot, once the swatch has repainted.
    RedrawWindow(m_frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    PumpMessages(300);
    const Capture capture = CaptureWindow(m_frame);
    ASSERT_FALSE(capture.pixels.empty()) << "the frame is not on the screen";
    const std::wstring path = SystemPath(ORVALEN_SCREENSHOT_FILE);
    CreateDirectoryW(path.substr(0, path.rfind(L'\\')).c_str(), nullptr);
    EXPECT_EQ(SavePng(capture, path), S_OK);
    std::printf("The property frame: %s\n", ORVALEN_SCREENSHOT_FILE);
    RECT rcSwatch{};
    GetWindowRect(swatch, &rcSwatch);
    const POINT middle{(rcSwatch.left + rcSwatch.right) / 2, (rcSwatch.top + rcSwatch.bottom) / 2};
    EXPECT_EQ(capture.At(middle), chosen) << "the swatch on the screen: " << Hex(capture.At(middle));

    // Every control lies where the frame shows the page, clear of the frame's buttons, and its
    // text fits it in the font it draws with.
    RECT rcVisible{}, rcPage{}, rcHolder{};
    GetWindowRect(m_page, &rcPage);
    GetClientRect(GetParent(m_page), &rcHolder);
    MapWindowPoints(GetParent(m_page), nullptr, reinterpret_cast<POINT*>(&rcHolder), 2);
    IntersectRect(&rcVisible, &rcPage, &rcHolder);
    RECT rcOk{};
    GetWindowRect(GetDlgItem(m_frame, IDOK), &rcOk);
    int nControls = 0;
    for (HWND child = GetWindow(m_page, GW_CHILD); child;
         child = GetWindow(child, GW_HWNDNEXT), ++nControls) {
        RECT rc{}, both{};
        GetWindowRect(child, &rc);
        const std::string name =
            "control " + std::to_string(GetDlgCtrlID(child)) + " '" + Narrow(TextOf(child)) + "'";
        EXPECT_TRUE(IntersectRect(&both, &rc, &rcVisible) && EqualRect(&both, &rc)) << name << " is clipped";
        EXPECT_FALSE(IntersectRect(&both, &rc, &rcOk)) << name << " lies under the OK button";
        const std::wstring text = TextOf(child);
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        const bool bStaticText = ClassOf(child) == L"Static" && (style & SS_TYPEMASK) <= SS_RIGHT;
        const bool bCheckBox = ClassOf(child) == L"Button" && (style & BS_TYPEMASK) == BS_AUTOCHECKBOX;
        if (text.empty() || !(bStaticText || bCheckBox)) continue;
        const HDC hdc = GetDC(child);
        const HGDIOBJ old =
            SelectObject(hdc, reinterpret_cast<HGDIOBJ>(SendMessageW(child, WM_GETFONT, 0, 0)));
        SIZE extent{};
        GetTextExtentPoint32W(hdc, text.c_str(), static_cast<int>(text.size()), &extent);
        SelectObject(hdc, old);
        ReleaseDC(child, hdc);
        RECT client{};
        GetClientRect(child, &client);
        const LONG room = client.right - (bCheckBox ? GetSystemMetrics(SM_CXMENUCHECK) + 4 : 0);
        EXPECT_LE(extent.cx, room) << name << " is cut off";
        EXPECT_LE(extent.cy, client.bottom) << name << " is cut off";
    }
    EXPECT_EQ(nControls, 31);
}

// The https class's open command, replaced for an object's lifetime and then put back as it was.
class ShellOpenCommand {
public:
    explicit ShellOpenCommand(const std::wstring& command)
    {
        wchar_t old[1024] = {};
        DWORD cb = sizeof old;
        m_bHadOne =
            RegGetValueW(HKEY_CLASSES_ROOT, kKey, nullptr, RRF_RT_REG_SZ, nullptr, old, &cb) == ERROR_SUCCESS;
        m_old = old;
        m_bSet = Write(command);
    }
    ~ShellOpenCommand()
    {
        if (!m_bSet) return;
        if (m_bHadOne)
            Write(m_old);
        else
            RegDeleteKeyValueW(HKEY_CLASSES_ROOT, kKey, nullptr);
    }
    ShellOpenCommand(const ShellOpenCommand&) = delete;
    ShellOpenCommand& operator=(const ShellOpenCommand&) = delete;
    bool IsSet() const { return m_bSet; }

private:
    static constexpr const wchar_t* kKey = L"https\\shell\\open\\command";
    static bool Write(const std::wstring& value)
    {
        return RegSetKeyValueW(HKEY_CLASSES_ROOT, kKey, nullptr, REG_SZ, value.c_str(),
                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    bool m_bHadOne = false;
    bool m_bSet = false;
    std::wstring m_old;
};

// The link opens its address through the shell's open verb. On Wine the https class's command is
// winebrowser, which would hand the address to a browser of the machine, so the test puts a
// harmless command of its own in its place for its time (a shell echo of its argument into a
// file) and puts the old one back after. On Windows the user's browser would open: the case is
// skipped there.
TEST_F(PageFrameTest, LinkOpensItsAddressThroughTheShell)
{
    if (!OnWine()) GTEST_SKIP() << "on Windows the link would open the user's browser";
    std::string outFile = ORVALEN_SCREENSHOT_FILE;
    outFile = outFile.substr(0, outFile.rfind('/') + 1) + "page-link.txt";
    const std::wstring out = SystemPath(outFile.c_str());
    CreateDirectoryW(out.substr(0, out.rfind(L'\\')).c_str(), nullptr);
    DeleteFileW(out.c_str());
    const std::wstring command = L"C:\\windows\\system32\\cmd.exe /c echo %1> \"" + out + L"\"";
    const ShellOpenCommand handler(command);
    ASSERT_TRUE(handler.IsSet());
    wchar_t found[1024] = {};
    DWORD cch = 1024;
    ASSERT_EQ(AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_COMMAND, L"https", L"open", found, &cch), S_OK);
    ASSERT_EQ(std::wstring(found), command) << "the shell would not use the test's handler";

    OpenFrame();
    const HWND link = Control(kLink);
    // The hand cursor over the link only: the pointer moved over it, and over its neighbour.
    RECT rc{};
    GetWindowRect(link, &rc);
    SetCursorPos((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    const HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
    const auto cursor = [] {
        CURSORINFO info{};
        info.cbSize = sizeof info;
        return GetCursorInfo(&info) ? info.hCursor : nullptr;
    };
    EXPECT_TRUE(WaitFor([&] { return cursor() == hand; }, 3000)) << "no hand over the link";
    GetWindowRect(Control(kAlphaLabel), &rc);
    SetCursorPos((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    EXPECT_TRUE(WaitFor([&] { return cursor() != hand; }, 3000)) << "the hand stays over a label";

    PostClick(link);
    std::string opened;
    EXPECT_TRUE(WaitFor([&] {
        if (FILE* f = std::fopen(outFile.c_str(), "rb")) {
            char text[256] = {};
            opened.assign(text, std::fread(text, 1, sizeof text - 1, f));
            std::fclose(f);
        }
        return opened.find(Narrow(kOrvalenLinkAddress)) != std::string::npos;
    })) << "the handler was given '"
        << opened << "'";
    DeleteFileW(out.c_str());
}

}  // namespace
