// The property frame and CBasePropertyPage: the order in which the frame drives its pages, the
// dirty flag and Apply, and what a page does on its last release.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// A 100 x 50 dialog-unit page with one check box.
constexpr DialogItemTemplate kItems[] = {
    {WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 10, 10, 60, 10, 200, kDialogClassButton, nullptr,
     L"Dirty", 0},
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
        return 0;
    }
    HRESULT m_hrConnect = S_OK;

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
    ComPtr<IUnknown> m_pObject{
        (new CUnknown())->GetInnerUnknown()};  // NOLINT(cppcoreguidelines-owning-memory)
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
