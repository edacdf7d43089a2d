// The property frame and CBasePropertyPage: the order in which the frame drives its pages, the
// dirty flag and Apply, and what a page does on its last release.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/com/com_runtime.h"
#include "platform/media/property_page.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/property_frame.h"
#include "platform/ui/ui_app.h"
#include "platform/ui/ui_testing.h"

using ::testing::ElementsAre;

namespace {

// A 100 x 50 dialog-unit page with one check box and one slider.
constexpr DialogItemTemplate kItems[] = {
    {WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 10, 10, 60, 10, 200, kDialogClassButton, nullptr,
     L"Dirty", 0},
    {WS_CHILD | WS_VISIBLE | WS_TABSTOP | TBS_BOTH | TBS_NOTICKS, 10, 25, 80, 15, 201, 0,
     L"msctls_trackbar32", L"", 0},
};
constexpr DialogTemplate kDialog{
    0, 0, WS_CHILD | DS_SETFONT, 0, 0, 100, 50, L"MS Shell Dlg", 8, FW_NORMAL, 0, 0, kItems};
constexpr std::size_t kDialogSize = DialogTemplateSize(kDialog);
constexpr auto kDialogBytes = BuildDialogTemplate<kDialogSize>(kDialog);
constexpr WCHAR kTitle[] = L"Recorder";
const RESOURCE_ENTRY kResources[] = {
    {kRtDialog, 300, kDialogBytes.data(), kDialogSize},
    {kRtString, 301, kTitle, sizeof kTitle - sizeof(WCHAR)},
};
const HMODULE kModule = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x7E580000));

std::vector<std::string>
    g_log;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): the pages' diary

// A page that writes down every hook, and becomes dirty when its check box is clicked.
class CRecorderPage final : public CBasePropertyPage {
public:
    explicit CRecorderPage(std::string name)
        : CBasePropertyPage(nullptr, nullptr, 300, 301), m_name(std::move(name))
    {
    }
    HRESULT OnConnect(IUnknown*) override { return Note("OnConnect"), m_hrConnect; }
    HRESULT OnDisconnect() override { return Note("OnDisconnect"), S_OK; }
    HRESULT OnActivate() override { return Note("OnActivate"), S_OK; }
    HRESULT OnDeactivate() override { return Note("OnDeactivate"), S_OK; }
    HRESULT OnApplyChanges() override { return Note("OnApplyChanges"), S_OK; }
    INT_PTR OnReceiveMessage(HWND, UINT uMsg, WPARAM wParam, LPARAM) override
    {
        if (uMsg == WM_INITDIALOG) Note("WM_INITDIALOG");
        if (uMsg == WM_COMMAND && LOWORD(wParam) == 200) SetDirty(true);
        if (uMsg == WM_HSCROLL) m_scrollCodes.push_back(LOWORD(wParam));
        return 0;
    }
    HRESULT m_hrConnect = S_OK;
    std::vector<WORD> m_scrollCodes;  // the slider's WM_HSCROLL codes

private:
    ~CRecorderPage() override { Note("destroyed"); }
    void Note(const char* what) { g_log.push_back(m_name + " " + what); }
    std::string m_name;
};

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_log.clear();
        RegisterModuleResources(kModule, kResources, 2);
        g_hInst = kModule;
    }
    void TearDown() override
    {
        g_hInst = nullptr;
        UnregisterModuleResources(kModule);
    }
    static ComPtr<IPropertyPage> MakePage(const char* name)
    {
        ComPtr<IPropertyPage> page;
        EXPECT_EQ(S_OK, (new CRecorderPage(name))  // NOLINT(cppcoreguidelines-owning-memory): COM-counted
                            ->NonDelegatingQueryInterface(
                                IID_IPropertyPage, reinterpret_cast<void**>(page.ReleaseAndGetAddressOf())));
        return page;
    }
    // A window for a page to be the child of, as a frame gives one: the page area of a frame that
    // shows another page.
    HWND PageParent()
    {
        m_pHostPage = MakePage("host");
        IPropertyPage* pages[] = {m_pHostPage.Get()};
        IUnknown* objects[] = {m_pObject.Get()};
        EXPECT_EQ(S_OK, CPropertyFrame::Create(nullptr, L"Host", 1, objects, 1, pages, &m_pHostFrame));
        return m_pHostFrame ? m_pHostFrame->GetPageParent() : nullptr;
    }
    ComPtr<IUnknown> m_pObject{
        (new CUnknown())->GetInnerUnknown()};  // NOLINT(cppcoreguidelines-owning-memory)
    ComPtr<IPropertyPage> m_pHostPage;
    std::unique_ptr<CPropertyFrame> m_pHostFrame;
};

TEST_F(FrameTest, TheFrameDrivesItsPagesInOrder)
{
    ComPtr<IPropertyPage> a = MakePage("a");
    ComPtr<IPropertyPage> b = MakePage("b");
    IPropertyPage* pages[] = {a.Get(), b.Get()};
    IUnknown* objects[] = {m_pObject.Get()};
    std::unique_ptr<CPropertyFrame> frame;
    ASSERT_EQ(S_OK, CPropertyFrame::Create(nullptr, L"Thing", 1, objects, 2, pages, &frame));
    // The page size: 100 x 50 dialog units at base units 7 x 13.
    EXPECT_EQ(175, frame->GetPageRect().right);
    EXPECT_EQ(81, frame->GetPageRect().bottom);
    frame->Show();
    frame->SelectPage(1);
    bool bClosedOk = false;
    frame->SetClosedCallback([&](bool ok) { bClosedOk = ok; });
    frame->Press(CPropertyFrame::Button::Ok);
    EXPECT_TRUE(bClosedOk);
    EXPECT_FALSE(frame->IsOpen());
    EXPECT_THAT(g_log, ElementsAre("a OnConnect", "b OnConnect",       // SetObjects
                                   "a WM_INITDIALOG", "a OnActivate",  // the first page shown
                                   "a OnDeactivate", "b WM_INITDIALOG", "b OnActivate",  // the tab switched
                                   "b OnDeactivate", "a OnDisconnect", "b OnDisconnect"));
    g_log.clear();
    a = nullptr;
    b = nullptr;
    // The last release disconnects once more (SetObjects with none) before the page goes.
    EXPECT_THAT(g_log, ElementsAre("a OnDisconnect", "a destroyed", "b OnDisconnect", "b destroyed"));
}

TEST_F(FrameTest, ApplyIsOfferedWhileAPageIsDirtyAndOkAppliesIt)
{
    ComPtr<IPropertyPage> a = MakePage("a");
    IPropertyPage* pages[] = {a.Get()};
    IUnknown* objects[] = {m_pObject.Get()};
    std::unique_ptr<CPropertyFrame> frame;
    ASSERT_EQ(S_OK, CPropertyFrame::Create(nullptr, L"Thing", 1, objects, 1, pages, &frame));
    frame->Show();
    EXPECT_FALSE(frame->IsApplyEnabled());
    EXPECT_EQ(S_FALSE, a->IsPageDirty());
    const HWND dialog = static_cast<CBasePropertyPage*>(a.Get())->GetDialogWindow();
    ClickForTesting(GetDlgItem(dialog, 200), 5, 5);  // the page marks itself dirty
    EXPECT_TRUE(frame->IsApplyEnabled());
    EXPECT_EQ(S_OK, a->IsPageDirty());
    g_log.clear();
    frame->Press(CPropertyFrame::Button::Apply);
    EXPECT_THAT(g_log, ElementsAre("a OnApplyChanges"));
    EXPECT_EQ(S_FALSE, a->IsPageDirty());
    EXPECT_FALSE(frame->IsApplyEnabled());
    g_log.clear();
    frame->Press(CPropertyFrame::Button::Cancel);  // nothing dirty, nothing applied
    EXPECT_THAT(g_log, ElementsAre("a OnDeactivate", "a OnDisconnect"));
}

TEST_F(FrameTest, APageThatRefusesTheObjectsLeavesNothingOpen)
{
    ComPtr<IPropertyPage> a = MakePage("a");
    static_cast<CRecorderPage*>(static_cast<CBasePropertyPage*>(a.Get()))->m_hrConnect = E_NOINTERFACE;
    IPropertyPage* pages[] = {a.Get()};
    IUnknown* objects[] = {m_pObject.Get()};
    std::unique_ptr<CPropertyFrame> frame;
    EXPECT_EQ(E_NOINTERFACE, CPropertyFrame::Create(nullptr, L"Thing", 1, objects, 1, pages, &frame));
    EXPECT_FALSE(frame);
    EXPECT_THAT(g_log, ElementsAre("a OnConnect", "a OnDisconnect"));
    // Without an object the page has nothing to apply to.
    EXPECT_EQ(E_UNEXPECTED, a->Apply());
}

TEST_F(FrameTest, ThePageBaseGuardsItsStates)
{
    ComPtr<IPropertyPage> a = MakePage("a");
    ComPtr<IPropertyPage> host = MakePage("host");
    IPropertyPage* pages[] = {host.Get()};
    IUnknown* objects[] = {m_pObject.Get()};
    std::unique_ptr<CPropertyFrame> frame;
    ASSERT_EQ(S_OK, CPropertyFrame::Create(nullptr, L"Thing", 1, objects, 1, pages, &frame));
    const HWND parent = frame->GetPageParent();
    const RECT rc{0, 0, 10, 10};
    EXPECT_EQ(E_UNEXPECTED, a->Deactivate());
    EXPECT_EQ(E_UNEXPECTED, a->Show(SW_SHOW));
    EXPECT_EQ(E_POINTER, a->Activate(parent, nullptr, TRUE));
    SetLastError(0);
    EXPECT_EQ(E_OUTOFMEMORY, a->Activate(nullptr, &rc, TRUE)) << "the page's dialog is a child's";
    EXPECT_EQ(GetLastError(), ERROR_TLW_WITH_WSCHILD);
    ASSERT_EQ(S_OK, a->Activate(parent, &rc, TRUE));
    EXPECT_EQ(E_UNEXPECTED, a->Activate(parent, &rc, TRUE));
    EXPECT_EQ(E_INVALIDARG, a->Show(3));
    EXPECT_EQ(S_OK, a->Deactivate());
    EXPECT_EQ(E_UNEXPECTED, a->SetPageSite(nullptr));
    EXPECT_EQ(E_UNEXPECTED, a->SetObjects(2, nullptr));
    g_hInst = nullptr;  // no template to be found: the dialog cannot be made
    EXPECT_EQ(E_OUTOFMEMORY, a->Activate(parent, &rc, TRUE));
    frame.reset();
    EXPECT_EQ(0, LiveWindowCountForTesting());
}

// Activate puts the page where the frame asks; Apply needs both an object and a site to report
// to, dirty or not.
TEST_F(FrameTest, ActivatePlacesThePageAndApplyNeedsItsSite)
{
    ComPtr<IPropertyPage> a = MakePage("a");
    IUnknown* objects[] = {m_pObject.Get()};
    ASSERT_EQ(S_OK, a->SetObjects(1, objects));
    const RECT rc{12, 34, 132, 94};
    ASSERT_EQ(S_OK, a->Activate(PageParent(), &rc, TRUE));
    const HWND dialog = static_cast<CBasePropertyPage*>(a.Get())->GetDialogWindow();
    RECT placed{};
    ASSERT_TRUE(GetWindowRectInParent(dialog, &placed));
    EXPECT_EQ(rc.left, placed.left);
    EXPECT_EQ(rc.top, placed.top);
    EXPECT_EQ(rc.right, placed.right);
    EXPECT_EQ(rc.bottom, placed.bottom);

    ClickForTesting(GetDlgItem(dialog, 200), 5, 5);  // dirty, with no site to tell
    EXPECT_EQ(S_OK, a->IsPageDirty());
    g_log.clear();
    EXPECT_EQ(E_UNEXPECTED, a->Apply());
    EXPECT_THAT(g_log, ElementsAre());
    EXPECT_EQ(S_OK, a->IsPageDirty());
    EXPECT_EQ(S_OK, a->Deactivate());
    EXPECT_EQ(S_OK, a->SetObjects(0, nullptr));
}

// The slider's keys notify with the trackbar's codes: left and up step down (TB_LINEUP), right
// and down step up (TB_LINEDOWN), page up and page down page.
TEST_F(FrameTest, SliderKeysNotifyWithTheirTrackbarCodes)
{
    ComPtr<IPropertyPage> a = MakePage("a");
    const RECT rc{0, 0, 175, 81};
    ASSERT_EQ(S_OK, a->Activate(PageParent(), &rc, TRUE));
    auto* pPage = static_cast<CRecorderPage*>(static_cast<CBasePropertyPage*>(a.Get()));
    const HWND slider = GetDlgItem(pPage->GetDialogWindow(), 201);
    SendMessageW(slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
    SendMessageW(slider, TBM_SETPOS, TRUE, 50);
    const struct {
        int vk;
        WORD code;
        LRESULT position;
    } keys[] = {{VK_RIGHT, TB_LINEDOWN, 51}, {VK_DOWN, TB_LINEDOWN, 52}, {VK_LEFT, TB_LINEUP, 51},
                {VK_UP, TB_LINEUP, 50},      {VK_NEXT, TB_PAGEDOWN, 70}, {VK_PRIOR, TB_PAGEUP, 50}};
    for (const auto& k : keys) {
        pPage->m_scrollCodes.clear();
        KeyForTesting(slider, k.vk);
        ASSERT_FALSE(pPage->m_scrollCodes.empty()) << k.vk;
        EXPECT_EQ(k.code, pPage->m_scrollCodes.front()) << k.vk;
        EXPECT_EQ(k.position, SendMessageW(slider, TBM_GETPOS, 0, 0)) << k.vk;
    }
    EXPECT_EQ(S_OK, a->Deactivate());
}

// The recorder page's class object, for creation by class identifier.
class CRecorderFactory final : public CUnknown, public IClassFactory {
public:
    ORVALEN_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IClassFactory) return GetInterface(static_cast<IClassFactory*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* /*pUnkOuter*/, REFIID riid, void** ppv) override
    {
        auto* page = new CRecorderPage("m");  // NOLINT(cppcoreguidelines-owning-memory): COM-counted
        page->NonDelegatingAddRef();
        const HRESULT hr = page->NonDelegatingQueryInterface(riid, ppv);
        page->NonDelegatingRelease();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL /*fLock*/) override { return S_OK; }
};

constexpr CLSID kRecorderClsid{0x7E5A0001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 9}};

TEST_F(FrameTest, AModelessFrameStaysOpenUntilClosedAndThenGoesByItself)
{
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    ComPtr<CRecorderFactory> factory(new CRecorderFactory());  // NOLINT(cppcoreguidelines-owning-memory)
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, CoRegisterClassObject(kRecorderClsid, factory.Get(), CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie));
    IUnknown* objects[] = {m_pObject.Get()};
    ASSERT_EQ(S_OK, ShowPropertyFrameModeless(nullptr, L"Thing", 1, objects, 1, &kRecorderClsid));
    ASSERT_EQ(S_OK, ShowPropertyFrameModeless(nullptr, L"Thing", 1, objects, 1, &kRecorderClsid));
    PumpUiEvents();  // the caller's loop runs on; the frames stay open
    EXPECT_EQ(2, ModelessPropertyFrameCount());
    CloseModelessPropertyFrames();
    EXPECT_EQ(0, ModelessPropertyFrameCount());
    EXPECT_THAT(g_log, ElementsAre("m OnConnect", "m WM_INITDIALOG", "m OnActivate", "m OnConnect",
                                   "m WM_INITDIALOG", "m OnActivate", "m OnDeactivate", "m OnDisconnect",
                                   "m OnDisconnect", "m destroyed", "m OnDeactivate", "m OnDisconnect",
                                   "m OnDisconnect", "m destroyed"));
    ASSERT_EQ(S_OK, CoRevokeClassObject(cookie));
    CoUninitialize();
}

TEST_F(FrameTest, OleCreatePropertyFrameCreatesPagesByClass)
{
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    const CLSID unknown{0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
    IUnknown* objects[] = {m_pObject.Get()};
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              OleCreatePropertyFrame(nullptr, 0, 0, L"Thing", 1, objects, 1, &unknown, 0, 0, nullptr));
    EXPECT_THAT(g_log, ElementsAre());
    CoUninitialize();
}

}  // namespace
