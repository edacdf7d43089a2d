#include "platform/ui/property_frame.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/com/com_runtime.h"
#include "platform/ui/ui_app.h"
#include "platform/ui/ui_internal.h"

namespace {

// The frame's side of the pages: it is told when a page becomes dirty.
class CPageSite final : public CUnknown, public IPropertyPageSite {
public:
    explicit CPageSite(std::function<void()> onDirty) : m_onDirty(std::move(onDirty)) {}
    ORVALEN_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IPropertyPageSite) return GetInterface(static_cast<IPropertyPageSite*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD dwFlags) override
    {
        if ((dwFlags & PROPPAGESTATUS_DIRTY) && m_onDirty) m_onDirty();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* pLocaleID) override
    {
        if (!pLocaleID) return E_POINTER;
        *pLocaleID = 0x0409;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** ppUnk) override
    {
        if (ppUnk) *ppUnk = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* /*pMsg*/) override { return E_NOTIMPL; }
    void Detach() { m_onDirty = nullptr; }

private:
    std::function<void()> m_onDirty;
};

}  // namespace

struct CPropertyFrame::Impl {
    std::vector<ComPtr<IUnknown>> objects;
    std::vector<ComPtr<IPropertyPage>> pages;
    ComPtr<CPageSite> pSite;
    std::unique_ptr<QDialog> pDialog;
    QTabWidget* pTabs = nullptr;
    QWidget* pArea = nullptr;  // the tab area the pages are children of
    QPushButton* pApply = nullptr;
    HWND hwndFrame = nullptr;
    HWND hwndArea = nullptr;
    SIZE sizePage{0, 0};
    int nActive = -1;
    bool bOpen = false;
    bool bOk = false;
    std::function<void(bool)> onClosed;

    void Activate(int i)
    {
        if (i == nActive || i < 0 || i >= static_cast<int>(pages.size())) return;
        if (nActive >= 0) (void)pages[static_cast<std::size_t>(nActive)]->Deactivate();
        nActive = i;
        const RECT rc{0, 0, sizePage.cx, sizePage.cy};
        (void)pages[static_cast<std::size_t>(i)]->Activate(hwndArea, &rc, TRUE);
    }

    void ApplyDirty()
    {
        for (auto& page : pages)
            if (page->IsPageDirty() == S_OK) (void)page->Apply();
        if (pApply) pApply->setEnabled(false);
    }

    void Close(bool ok)
    {
        if (!bOpen) return;
        bOpen = false;
        bOk = ok;
        if (ok) ApplyDirty();
        if (nActive >= 0) (void)pages[static_cast<std::size_t>(nActive)]->Deactivate();
        nActive = -1;
        TearDownPages();
        if (pDialog) pDialog->hide();
        if (onClosed) std::exchange(onClosed, nullptr)(ok);
    }

    void TearDownPages()
    {
        for (auto& page : pages) {
            (void)page->SetObjects(0, nullptr);
            (void)page->SetPageSite(nullptr);
        }
        pages.clear();
        objects.clear();
        if (pSite) pSite->Detach();
    }
};

CPropertyFrame::CPropertyFrame(std::unique_ptr<Impl> pImpl) : m_pImpl(std::move(pImpl)) {}

CPropertyFrame::~CPropertyFrame()
{
    m_pImpl->onClosed = nullptr;
    m_pImpl->Close(false);
    if (m_pImpl->hwndArea) DestroyWindow(m_pImpl->hwndArea);
    if (m_pImpl->hwndFrame) DestroyWindow(m_pImpl->hwndFrame);
}

HRESULT CPropertyFrame::Create(HWND hwndOwner, LPCOLESTR lpszCaption, ULONG cObjects, IUnknown** ppUnk,
                               ULONG cPages, IPropertyPage** ppPages,
                               std::unique_ptr<CPropertyFrame>* ppFrame)
{
    if (!ppFrame || (cObjects && !ppUnk) || (cPages && !ppPages)) return E_POINTER;
    if (!EnsureUiApplication()) return E_FAIL;
    auto impl = std::make_unique<Impl>();
    Impl* p = impl.get();
    for (ULONG i = 0; i < cObjects; ++i) impl->objects.emplace_back(ppUnk[i]);
    impl->pSite = ComPtr<CPageSite>(new CPageSite([p] {  // NOLINT(cppcoreguidelines-owning-memory)
        if (p->pApply) p->pApply->setEnabled(true);
    }));

    std::vector<std::wstring> titles;
    std::vector<IUnknown*> raw;
    for (auto& o : impl->objects) raw.push_back(o.Get());
    for (ULONG i = 0; i < cPages; ++i) {
        ComPtr<IPropertyPage> page(ppPages[i]);
        HRESULT hr = page->SetPageSite(impl->pSite.Get());
        if (SUCCEEDED(hr)) hr = page->SetObjects(cObjects, raw.data());
        PROPPAGEINFO info{};
        info.cb = sizeof info;
        if (SUCCEEDED(hr)) hr = page->GetPageInfo(&info);
        impl->pages.push_back(page);
        if (FAILED(hr)) {
            impl->TearDownPages();
            return hr;
        }
        titles.emplace_back(info.pszTitle ? info.pszTitle : L"");
        CoTaskMemFree(info.pszTitle);
        CoTaskMemFree(info.pszDocString);
        CoTaskMemFree(info.pszHelpFile);
        impl->sizePage.cx = std::max(impl->sizePage.cx, info.size.cx);
        impl->sizePage.cy = std::max(impl->sizePage.cy, info.size.cy);
    }

    ui_internal::CWindow* pOwner = ui_internal::FromHandle(hwndOwner);
    impl->pDialog =
        std::make_unique<QDialog>(pOwner && pOwner->m_pWidget ? pOwner->m_pWidget->window() : nullptr);
    QDialog* dialog = impl->pDialog.get();
    const std::wstring caption = lpszCaption ? lpszCaption : L"";
    dialog->setWindowTitle(
        QString::fromWCharArray((caption.empty() ? std::wstring(L"Object") : caption).c_str()) +
        QStringLiteral(" Properties"));
    auto* layout = new QVBoxLayout(dialog);  // NOLINT(cppcoreguidelines-owning-memory): Qt parents own these
    impl->pTabs = new QTabWidget(dialog);    // NOLINT(cppcoreguidelines-owning-memory)
    layout->addWidget(impl->pTabs);
    // One area serves every tab: the active page is its child, the tab bar only chooses it.
    impl->pArea = new QWidget(dialog);  // NOLINT(cppcoreguidelines-owning-memory)
    impl->pArea->setFixedSize(std::max<LONG>(impl->sizePage.cx, 1), std::max<LONG>(impl->sizePage.cy, 1));
    for (const std::wstring& title : titles)
        impl->pTabs->addTab(new QWidget(), QString::fromWCharArray(title.c_str()));  // NOLINT
    impl->pTabs->setFixedHeight(impl->pTabs->tabBar()->sizeHint().height());
    layout->addWidget(impl->pArea);
    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, dialog);  // NOLINT
    impl->pApply = buttons->button(QDialogButtonBox::Apply);
    impl->pApply->setEnabled(false);
    layout->addWidget(buttons);
    QObject::connect(buttons->button(QDialogButtonBox::Ok), &QPushButton::clicked, [p] { p->Close(true); });
    QObject::connect(buttons->button(QDialogButtonBox::Cancel), &QPushButton::clicked,
                     [p] { p->Close(false); });
    QObject::connect(impl->pApply, &QPushButton::clicked, [p] { p->ApplyDirty(); });
    QObject::connect(dialog, &QDialog::rejected, [p] { p->Close(false); });
    QObject::connect(impl->pTabs, &QTabWidget::currentChanged, [p](int i) {
        if (p->bOpen) p->Activate(i);
    });
    impl->hwndFrame = ui_internal::CreateHostWindow(dialog);
    impl->hwndArea = ui_internal::CreateHostWindow(impl->pArea);
    ppFrame->reset(new CPropertyFrame(std::move(impl)));  // NOLINT(cppcoreguidelines-owning-memory)
    return S_OK;
}

void CPropertyFrame::Show()
{
    m_pImpl->pDialog->show();
    if (m_pImpl->bOpen) return;
    m_pImpl->bOpen = true;
    m_pImpl->Activate(0);
}

BOOL CPropertyFrame::RunModal()
{
    m_pImpl->pDialog->setModal(true);
    Show();
    RunUiLoopUntil([this] { return !m_pImpl->bOpen; });
    return m_pImpl->bOk ? TRUE : FALSE;
}

bool CPropertyFrame::IsOpen() const
{
    return m_pImpl->bOpen;
}

void CPropertyFrame::Press(Button button)
{
    switch (button) {
        case Button::Ok:
            m_pImpl->Close(true);
            break;
        case Button::Cancel:
            m_pImpl->Close(false);
            break;
        case Button::Apply:
            m_pImpl->ApplyDirty();
            break;
    }
}

void CPropertyFrame::SetClosedCallback(std::function<void(bool)> fn)
{
    m_pImpl->onClosed = std::move(fn);
}

HWND CPropertyFrame::GetFrameWindow() const
{
    return m_pImpl->hwndFrame;
}

HWND CPropertyFrame::GetPageParent() const
{
    return m_pImpl->hwndArea;
}

RECT CPropertyFrame::GetPageRect() const
{
    return RECT{0, 0, m_pImpl->sizePage.cx, m_pImpl->sizePage.cy};
}

bool CPropertyFrame::IsApplyEnabled() const
{
    return m_pImpl->pApply && m_pImpl->pApply->isEnabled();
}

void CPropertyFrame::SelectPage(int i)
{
    m_pImpl->pTabs->setCurrentIndex(i);
}

HRESULT CPropertyFrame::CreateFromClasses(HWND hwndOwner, LPCOLESTR lpszCaption, ULONG cObjects,
                                          IUnknown** ppUnk, ULONG cPages, const CLSID* pPageClsID,
                                          std::unique_ptr<CPropertyFrame>* ppFrame)
{
    if (!ppFrame || (cPages && !pPageClsID)) return E_POINTER;
    std::vector<ComPtr<IPropertyPage>> pages(cPages);
    std::vector<IPropertyPage*> raw;
    for (ULONG i = 0; i < cPages; ++i) {
        const HRESULT hr = CoCreateInstance(pPageClsID[i], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                            reinterpret_cast<void**>(pages[i].ReleaseAndGetAddressOf()));
        if (FAILED(hr)) return hr;
        raw.push_back(pages[i].Get());
    }
    return Create(hwndOwner, lpszCaption, cObjects, ppUnk, cPages, raw.data(), ppFrame);
}

HRESULT OleCreatePropertyFrame(HWND hwndOwner, UINT x, UINT y, LPCOLESTR lpszCaption, ULONG cObjects,
                               IUnknown** ppUnk, ULONG cPages, const CLSID* pPageClsID, LCID /*lcid*/,
                               DWORD /*dwReserved*/, LPVOID /*pvReserved*/)
{
    std::unique_ptr<CPropertyFrame> pFrame;
    const HRESULT hr = CPropertyFrame::CreateFromClasses(hwndOwner, lpszCaption, cObjects, ppUnk, cPages,
                                                         pPageClsID, &pFrame);
    if (FAILED(hr)) return hr;
    QWidget* dialog = pFrame->m_pImpl->pDialog.get();
    QPoint at(static_cast<int>(x), static_cast<int>(y));
    if (dialog->parentWidget()) at = dialog->parentWidget()->mapToGlobal(at);
    dialog->move(at);
    pFrame->RunModal();
    return S_OK;
}

namespace {

// The frames ShowPropertyFrameModeless opened. User-interface thread only.
std::vector<std::unique_ptr<CPropertyFrame>>& ModelessFrames()
{
    static std::vector<std::unique_ptr<CPropertyFrame>> s_frames;
    return s_frames;
}

void Forget(CPropertyFrame* pFrame)
{
    std::erase_if(ModelessFrames(),
                  [pFrame](const std::unique_ptr<CPropertyFrame>& p) { return p.get() == pFrame; });
}

}  // namespace

HRESULT ShowPropertyFrameModeless(HWND hwndOwner, LPCOLESTR lpszCaption, ULONG cObjects, IUnknown** ppUnk,
                                  ULONG cPages, const CLSID* pPageClsID)
{
    std::unique_ptr<CPropertyFrame> pFrame;
    const HRESULT hr = CPropertyFrame::CreateFromClasses(hwndOwner, lpszCaption, cObjects, ppUnk, cPages,
                                                         pPageClsID, &pFrame);
    if (FAILED(hr)) return hr;
    CPropertyFrame* p = pFrame.get();
    // Destroyed after the closing click has been handled, never from inside it.
    p->SetClosedCallback([p](bool) { QTimer::singleShot(0, [p] { Forget(p); }); });
    ModelessFrames().push_back(std::move(pFrame));
    p->Show();
    return S_OK;
}

void CloseModelessPropertyFrames()
{
    std::vector<std::unique_ptr<CPropertyFrame>> frames = std::move(ModelessFrames());
    ModelessFrames().clear();
    for (auto& frame : frames) {
        frame->SetClosedCallback(nullptr);  // closed and destroyed here, nothing left for later
        frame->Press(CPropertyFrame::Button::Cancel);
    }
    frames.clear();
}

int ModelessPropertyFrameCount()
{
    return static_cast<int>(ModelessFrames().size());
}
