// COrvalenProperties: the mixer's property page, its live editor.
//
// The page lists the filter's inputs (one row each, with a check box for the input's visibility
// and a summary of its connected format) and edits the selected input's scaling, rotation,
// translation, opacity and depth test, and the filter's background colour. Every edit goes to the
// filter at once through IOrvalenControl: the page keeps no pending state, is never dirty, and
// the frame's Apply has nothing to do.
//
// It reaches the filter only through IOrvalenControl (one reference, held from OnConnect to
// OnDisconnect). Rows address inputs by index: the list is filled at each activation in input
// order, so a row keeps addressing the input at its index until the page is activated again.
//
// Threads: the property frame's thread only. The page keeps no lock; each control call takes the
// filter's own locks and waits while a frame is being composed.
#pragma once

#include <memory>

#include "layers/orvalen_control.h"
#include "platform/media/property_page.h"
#include "ui/input_list.h"

class COrvalenProperties final : public CBasePropertyPage {
public:
    // The module's creation function: the new page's non-delegating unknown, no reference taken
    // yet; null with E_OUTOFMEMORY in *phr (when phr is not null) if it cannot be allocated.
    static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr);

    HRESULT OnConnect(IUnknown* pUnknown) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    // The module-wide custom colours of the colour dialog: all black when the module loads, kept
    // and changed by every colour dialog any page opens, until the module unloads.
    static COLORREF* CustomColors();

private:
    explicit COrvalenProperties(IUnknown* pUnk);
    ~COrvalenProperties() override;

    int GetSelectedInput() const;
    void RefreshControls();
    void FillList();
    void OnSliderScroll(HWND hwndSlider);
    void ApplyScaling(int row);
    void ApplyRotation(int row);
    void ApplyTranslation(int row);
    void ApplyAlpha(int row);
    void ApplyDepthTest();
    void ChooseBackgroundColor();
    void OnListNotify(const NMHDR* pHeader);
    LRESULT OnControlColor(HDC hdc, HWND hwndControl);
    HFONT CopyFont(HWND hwnd, bool bBold, bool bUnderline);

    // Control handles, looked up at activation. Labels and sliders are in mapping order:
    // scaling X, Y, rotation X, Y, Z, translation X, Y, Z (labels), then alpha (sliders).
    enum Value {
        kScaleX,
        kScaleY,
        kRotateX,
        kRotateY,
        kRotateZ,
        kTranslateX,
        kTranslateY,
        kTranslateZ,
        kAlpha,
        kValues
    };

    IOrvalenControl* m_pControl = nullptr;     // one reference, OnConnect to OnDisconnect
    std::unique_ptr<CInputList> m_pInputList;  // OnConnect to OnDisconnect
    HWND m_hwndLabels[kAlpha] = {};            // the eight value labels
    HWND m_hwndSliders[kValues] = {};          // the nine sliders
    HWND m_hwndAlphaLabel = nullptr;
    HWND m_hwndDepthCheck = nullptr;
    HWND m_hwndSwatch = nullptr;
    HFONT m_hTitleFont = nullptr;  // OnActivate to OnDeactivate
    HFONT m_hLinkFont = nullptr;   // OnActivate to OnDeactivate
    // The swatch's one brush, of colour m_crSwatch: made when the swatch first paints, replaced
    // when the background colour has changed, deleted at deactivation.
    HBRUSH m_hSwatchBrush = nullptr;
    COLORREF m_crSwatch = 0;
};
