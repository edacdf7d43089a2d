// CBasePropertyPage: IPropertyPage over a dialog, the base of a filter's property pages.
//
// The page's dialog template and title string are resources of the module whose handle is
// g_hInst (platform/win/module.h; the module's entry routine sets it). A derived page supplies its behaviour
// through the six hooks at the end; everything else is done here:
//  - SetPageSite keeps one reference on the frame's site (E_UNEXPECTED for a second site, or for
//    clearing a site that was never set);
//  - SetObjects with one object calls OnConnect (E_POINTER for a null object), with none
//    OnDisconnect; any other count is E_UNEXPECTED;
//  - Activate creates the dialog from the template as a child of the frame's window, with this
//    page as its creation parameter, calls OnActivate (whose result is not looked at), moves the
//    dialog to the given rectangle and shows it; E_UNEXPECTED while already active, E_POINTER for a
//    null rectangle, E_OUTOFMEMORY when the dialog cannot be made;
//  - Deactivate calls OnDeactivate and destroys the dialog (E_UNEXPECTED while not active);
//  - every message of the dialog, from WM_INITDIALOG on, goes to OnReceiveMessage, whose result
//    is the dialog procedure's;
//  - GetPageInfo gives the title string and the template's size in pixels, no help;
//  - IsPageDirty: S_OK while the dirty flag is set (SetDirty), else S_FALSE; Apply, once an object
//    and a site are set, calls OnApplyChanges only while dirty (S_OK otherwise) and clears the
//    flag when it succeeds; Help and TranslateAccelerator: E_NOTIMPL;
//  - the last release detaches the site and calls SetObjects with no objects before the page goes.
//
// Threads: the property frame's thread, which is the user-interface thread.
#pragma once

#include "platform/com/unknown.h"
#include "platform/ui/property_frame.h"
#include "platform/ui/windows.h"

class CBasePropertyPage : public CUnknown, public IPropertyPage {
public:
    CBasePropertyPage(LPCTSTR pName, IUnknown* pUnk, int nDialogId, int nTitleId);
    ~CBasePropertyPage() override;
    CBasePropertyPage(const CBasePropertyPage&) = delete;
    CBasePropertyPage& operator=(const CBasePropertyPage&) = delete;

    ORVALEN_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* pPageSite) override;
    HRESULT STDMETHODCALLTYPE Activate(HWND hWndParent, const RECT* pRect, BOOL bModal) override;
    HRESULT STDMETHODCALLTYPE Deactivate() override;
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* pPageInfo) override;
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
    HRESULT STDMETHODCALLTYPE Show(UINT nCmdShow) override;
    HRESULT STDMETHODCALLTYPE Move(const RECT* pRect) override;
    HRESULT STDMETHODCALLTYPE IsPageDirty() override;
    HRESULT STDMETHODCALLTYPE Apply() override;
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR pszHelpDir) override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* pMsg) override;

    virtual HRESULT OnConnect(IUnknown* pUnknown);
    virtual HRESULT OnDisconnect();
    virtual HRESULT OnActivate();
    virtual HRESULT OnDeactivate();
    virtual HRESULT OnApplyChanges();
    virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    // The page's dialog while active, else null.
    HWND GetDialogWindow() const { return m_hwnd; }

protected:
    // Marks the page dirty (and tells the site), or clean.
    void SetDirty(bool bDirty);

    HWND m_hwnd = nullptr;                     // the dialog, while active
    IPropertyPageSite* m_pPageSite = nullptr;  // one reference held while set
    bool m_bDirty = false;
    bool m_bObjectSet = false;
    int m_nDialogId;
    int m_nTitleId;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    // The client size in pixels of a dialog made from template nDialogId; 0 x 0 when none can be.
    static SIZE MeasureDialog(HINSTANCE hInstance, int nDialogId);
};
