#include "platform/media/property_page.h"

#include <cstring>
#include <cwchar>
#include <vector>

CBasePropertyPage::CBasePropertyPage(LPCTSTR /*pName*/, IUnknown* pUnk, int nDialogId, int nTitleId)
    : CUnknown(pUnk), m_nDialogId(nDialogId), m_nTitleId(nTitleId)
{
}

CBasePropertyPage::~CBasePropertyPage()
{
    if (m_hwnd) DestroyWindow(m_hwnd);
    if (m_pPageSite) m_pPageSite->Release();
}

HRESULT CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

ULONG CBasePropertyPage::NonDelegatingRelease()
{
    const long count = --m_cRef;
    if (count == 0) {
        // Stabilised while the site goes and the page disconnects, so that references taken and
        // dropped on the way cannot delete it twice.
        m_cRef = 1;
        if (m_pPageSite) (void)SetPageSite(nullptr);
        (void)SetObjects(0, nullptr);
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count > 0 ? count : 0);
}

HRESULT CBasePropertyPage::SetPageSite(IPropertyPageSite* pPageSite)
{
    if (pPageSite) {
        if (m_pPageSite) return E_UNEXPECTED;
        m_pPageSite = pPageSite;
        m_pPageSite->AddRef();
    } else {
        if (!m_pPageSite) return E_UNEXPECTED;
        m_pPageSite->Release();
        m_pPageSite = nullptr;
    }
    return S_OK;
}

namespace {

// Where the style sits in a dialog template: first in the plain form, after the version,
// signature (0xFFFF), help identifier and extended style in the extended one.
std::size_t TemplateStyleOffset(const BYTE* p)
{
    return p[2] == 0xFF && p[3] == 0xFF ? 12 : 0;
}

}  // namespace

SIZE CBasePropertyPage::MeasureDialog(HINSTANCE hInstance, int nDialogId)
{
    // The size is the template's in pixels: a dialog made from it (with no page behind it) tells.
    // A page's template is a child's, which cannot be made without a parent before the frame
    // gives one, so a copy made a hidden pop-up is measured instead.
    const HRSRC hRes = FindResourceW(hInstance, MAKEINTRESOURCEW(nDialogId), RT_DIALOG);
    const auto* p = hRes ? static_cast<const BYTE*>(LockResource(LoadResource(hInstance, hRes))) : nullptr;
    const DWORD cb = hRes ? SizeofResource(hInstance, hRes) : 0;
    if (!p || cb < 16) return SIZE{0, 0};
    std::vector<BYTE> copy(p, p + cb);
    const std::size_t styleOffset = TemplateStyleOffset(copy.data());
    DWORD dwStyle = 0;
    std::memcpy(&dwStyle, copy.data() + styleOffset, sizeof dwStyle);
    dwStyle = (dwStyle & ~(WS_CHILD | WS_VISIBLE)) | WS_POPUP;
    std::memcpy(copy.data() + styleOffset, &dwStyle, sizeof dwStyle);

    SIZE size{0, 0};
    if (const HWND hwnd = CreateDialogIndirectParamW(
            hInstance, reinterpret_cast<LPCDLGTEMPLATEW>(copy.data()), nullptr, &DialogProc, 0)) {
        RECT rc{};
        GetClientRect(hwnd, &rc);
        size = SIZE{rc.right, rc.bottom};
        DestroyWindow(hwnd);
    }
    return size;
}

INT_PTR CBasePropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_INITDIALOG) SetWindowLongPtrW(hwnd, GWLP_USERDATA, lParam);
    auto* pPage = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!pPage) return 0;  // the dialog made only to measure it has no page
    return pPage->OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

HRESULT CBasePropertyPage::Activate(HWND hWndParent, const RECT* pRect, BOOL /*bModal*/)
{
    if (!pRect) return E_POINTER;
    if (m_hwnd) return E_UNEXPECTED;
    m_hwnd = CreateDialogParamW(g_hInst, MAKEINTRESOURCEW(m_nDialogId), hWndParent, &DialogProc,
                                reinterpret_cast<LPARAM>(this));
    if (!m_hwnd) return E_OUTOFMEMORY;
    (void)OnActivate();
    (void)Move(pRect);
    return Show(SW_SHOWNORMAL);
}

HRESULT CBasePropertyPage::Deactivate()
{
    if (!m_hwnd) return E_UNEXPECTED;
    (void)OnDeactivate();
    DestroyWindow(m_hwnd);
    m_hwnd = nullptr;
    return S_OK;
}

HRESULT CBasePropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo)
{
    if (!pPageInfo) return E_POINTER;
    WCHAR title[256] = {};
    LoadStringW(g_hInst, static_cast<UINT>(m_nTitleId), title, 256);
    const std::size_t cb = (std::wcslen(title) + 1) * sizeof(WCHAR);
    auto* pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(cb));
    if (!pszTitle) return E_OUTOFMEMORY;
    std::wmemcpy(pszTitle, title, std::wcslen(title) + 1);

    const SIZE size = MeasureDialog(g_hInst, m_nDialogId);
    pPageInfo->cb = sizeof(PROPPAGEINFO);
    pPageInfo->pszTitle = pszTitle;
    pPageInfo->size = size;
    pPageInfo->pszDocString = nullptr;
    pPageInfo->pszHelpFile = nullptr;
    pPageInfo->dwHelpContext = 0;
    return S_OK;
}

HRESULT CBasePropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk)
{
    if (cObjects == 1) {
        if (!ppUnk || !*ppUnk) return E_POINTER;
        const HRESULT hr = OnConnect(*ppUnk);
        m_bObjectSet = SUCCEEDED(hr);  // a failed connection leaves no object to apply to
        return hr;
    }
    if (cObjects == 0) {
        m_bObjectSet = false;
        return OnDisconnect();
    }
    return E_UNEXPECTED;
}

HRESULT CBasePropertyPage::Show(UINT nCmdShow)
{
    if (!m_hwnd) return E_UNEXPECTED;
    if (nCmdShow != SW_SHOW && nCmdShow != SW_SHOWNORMAL && nCmdShow != SW_HIDE) return E_INVALIDARG;
    ShowWindow(m_hwnd, static_cast<int>(nCmdShow));
    InvalidateRect(m_hwnd, nullptr, TRUE);
    return S_OK;
}

HRESULT CBasePropertyPage::Move(const RECT* pRect)
{
    if (!pRect) return E_POINTER;
    if (!m_hwnd) return E_UNEXPECTED;
    MoveWindow(m_hwnd, pRect->left, pRect->top, pRect->right - pRect->left, pRect->bottom - pRect->top, TRUE);
    return S_OK;
}

HRESULT CBasePropertyPage::IsPageDirty()
{
    return m_bDirty ? S_OK : S_FALSE;
}

HRESULT CBasePropertyPage::Apply()
{
    if (!m_bObjectSet || !m_pPageSite) return E_UNEXPECTED;
    if (!m_bDirty) return S_OK;
    const HRESULT hr = OnApplyChanges();
    if (SUCCEEDED(hr)) m_bDirty = false;
    return hr;
}

HRESULT CBasePropertyPage::Help(LPCOLESTR /*pszHelpDir*/)
{
    return E_NOTIMPL;
}

HRESULT CBasePropertyPage::TranslateAccelerator(MSG* /*pMsg*/)
{
    return E_NOTIMPL;
}

void CBasePropertyPage::SetDirty(bool bDirty)
{
    m_bDirty = bDirty;
    if (bDirty && m_pPageSite) (void)m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

HRESULT CBasePropertyPage::OnConnect(IUnknown* /*pUnknown*/)
{
    return S_OK;
}
HRESULT CBasePropertyPage::OnDisconnect()
{
    return S_OK;
}
HRESULT CBasePropertyPage::OnActivate()
{
    return S_OK;
}
HRESULT CBasePropertyPage::OnDeactivate()
{
    return S_OK;
}
HRESULT CBasePropertyPage::OnApplyChanges()
{
    return S_OK;
}
INT_PTR CBasePropertyPage::OnReceiveMessage(HWND /*hwnd*/, UINT /*uMsg*/, WPARAM /*wParam*/,
                                            LPARAM /*lParam*/)
{
    return 0;
}
