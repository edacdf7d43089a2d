// Property pages and the property frame that shows them.
//
// IPropertyPage and IPropertyPageSite are the OLE interfaces between a page and the frame.
// CPropertyFrame is the frame: a window with one tab per page (the page's title), the active page
// in the tab's area, and OK, Cancel and Apply. For each page it calls, in this order:
//   SetPageSite(site), SetObjects(objects), GetPageInfo (title and size);
//   Activate(tab area, rectangle, modal) for the page on show (and on switching tabs, after the
//   old page's Deactivate);
//   on closing: Deactivate of the active page, SetObjects(0, null), SetPageSite(null), Release.
// OK applies every page that says it is dirty (IsPageDirty S_OK) and closes; Apply does the same
// without closing and is enabled while a page has reported itself dirty through its site; Cancel
// and the window's close button close without applying.
//
// Threads: the user-interface thread (ui_app.h), the one that runs the process's one Qt
// application object (made by platform/ui when the process has none yet, shared when it has).
// A frame may be opened modally (RunModal, and OleCreatePropertyFrame) or left open beside an
// already running Qt window (Show, then let that window's event loop run; the frame calls the
// closed callback and may be destroyed after it, not from inside it).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/com/memory.h"
#include "platform/ui/windows.h"

#ifdef _WIN32
// The system's property pages and frame (oleaut32's OleCreatePropertyFrame).
// The system's headers need windows.h first.
// clang-format off
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>
// clang-format on
#else
inline constexpr IID IID_IPropertyPage{
    0xB196B28D, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IPropertyPageSite{
    0xB196B28C, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

struct PROPPAGEINFO {
    ULONG cb;
    LPOLESTR pszTitle;  // task memory; the caller frees it (as the next two)
    SIZE size;          // the page's size in pixels
    LPOLESTR pszDocString;
    LPOLESTR pszHelpFile;
    DWORD dwHelpContext;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

inline constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
inline constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;

class IPropertyPageSite : public IUnknown {
public:
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD dwFlags) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* pLocaleID) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** ppUnk) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* pMsg) = 0;

protected:
    ~IPropertyPageSite() = default;
};

class IPropertyPage : public IUnknown {
public:
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* pPageSite) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Activate(HWND hWndParent, const RECT* pRect,
                                                             BOOL bModal) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Deactivate() = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* pPageInfo) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetObjects(ULONG cObjects, IUnknown** ppUnk) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Show(UINT nCmdShow) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Move(const RECT* pRect) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE IsPageDirty() = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Apply() = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Help(LPCOLESTR pszHelpDir) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* pMsg) = 0;

protected:
    ~IPropertyPage() = default;
};
#endif

ORVALEN_DECLARE_INTERFACE_IID(IPropertyPage, IID_IPropertyPage)
ORVALEN_DECLARE_INTERFACE_IID(IPropertyPageSite, IID_IPropertyPageSite)

#ifndef _WIN32  // our own frame, for the dialog layer over Qt
class CPropertyFrame {
public:
    enum class Button { Ok, Cancel, Apply };

    // Sets the pages up on the objects (see above) and builds the frame window, not yet shown.
    // The frame holds a reference on every object and page until it closes. Fails with the first
    // page's failing SetObjects or GetPageInfo result (having released what it set up), E_POINTER
    // for null arrays with non-zero counts, E_FAIL when no user interface can be made.
    static HRESULT Create(HWND hwndOwner, LPCOLESTR lpszCaption, ULONG cObjects, IUnknown** ppUnk,
                          ULONG cPages, IPropertyPage** ppPages, std::unique_ptr<CPropertyFrame>* ppFrame);
    // The same with the pages created by class identifier (CoCreateInstance, in-process, asking for
    // IPropertyPage); the first creation failure is returned and nothing is left open.
    static HRESULT CreateFromClasses(HWND hwndOwner, LPCOLESTR lpszCaption, ULONG cObjects, IUnknown** ppUnk,
                                     ULONG cPages, const CLSID* pPageClsID,
                                     std::unique_ptr<CPropertyFrame>* ppFrame);
    ~CPropertyFrame();  // closes the frame (as Cancel) if it is still open
    CPropertyFrame(const CPropertyFrame&) = delete;
    CPropertyFrame& operator=(const CPropertyFrame&) = delete;

    // Shows the frame and activates the first page; returns at once (modeless).
    void Show();
    // Shows the frame and runs the event loop until it closes. TRUE when closed with OK.
    BOOL RunModal();
    bool IsOpen() const;
    // Presses a button as the user would.
    void Press(Button button);
    // Called once, when the frame closes; bOk tells whether by OK.
    void SetClosedCallback(std::function<void(bool bOk)> fn);

    HWND GetFrameWindow() const;  // the frame's top window
    HWND GetPageParent() const;   // the tab area the pages' dialogs are children of
    RECT GetPageRect() const;     // the page rectangle given to Activate, in the tab area
    bool IsApplyEnabled() const;
    // Switches to page i (deactivating the current one).
    void SelectPage(int i);

    struct Impl;

private:
    friend HRESULT OleCreatePropertyFrame(HWND, UINT, UINT, LPCOLESTR, ULONG, IUnknown**, ULONG, const CLSID*,
                                          LCID, DWORD, LPVOID);
    explicit CPropertyFrame(std::unique_ptr<Impl> pImpl);
    std::unique_ptr<Impl> m_pImpl;
};

// The frame as OLE offers it: creates every page by class identifier (CreateFromClasses) and runs
// the frame modally, at x, y (pixels; of the owner's client area when an owner is given, else of
// the screen). Returns when the user closes it: S_OK, or the first failure of a page's creation or
// set-up (nothing is shown then). lcid, dwReserved and pvReserved are accepted and not used.
//
// From inside a running Qt application (a preview window's key handler, say) the call nests an
// event loop as modal dialogs do; the other windows keep repainting but take no input. For a
// frame that stays open beside them, use CPropertyFrame::CreateFromClasses, Show and
// SetClosedCallback instead, and destroy the frame after the callback (or let it go at exit).
HRESULT OleCreatePropertyFrame(HWND hwndOwner, UINT x, UINT y, LPCOLESTR lpszCaption, ULONG cObjects,
                               IUnknown** ppUnk, ULONG cPages, const CLSID* pPageClsID, LCID lcid,
                               DWORD dwReserved, LPVOID pvReserved);

// A frame that lives on its own beside a running Qt window (a preview window's key handler opens
// it and returns at once): created as CreateFromClasses creates it, shown, and destroyed by
// itself once closed. Returns the creation failure, if any (nothing is shown then).
HRESULT ShowPropertyFrameModeless(HWND hwndOwner, LPCOLESTR lpszCaption, ULONG cObjects, IUnknown** ppUnk,
                                  ULONG cPages, const CLSID* pPageClsID);
// Closes (as Cancel) and destroys every frame ShowPropertyFrameModeless opened that is still
// open, so that the pages release their objects: call before the objects' graph goes away.
void CloseModelessPropertyFrames();
// How many of those frames are open.
int ModelessPropertyFrameCount();
#endif
