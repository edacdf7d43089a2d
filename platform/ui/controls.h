// Inside platform/ui: the dialog window and the building of a dialog from its template.
#pragma once

#include <span>

#include "platform/ui/ui_internal.h"

namespace ui_internal {

class CDialogWindow final : public CWindow {
public:
    CDialogWindow(CWindow* pParent, DWORD dwStyle, DLGPROC pfnProc);
    ~CDialogWindow() override;
    CDialogWindow(const CDialogWindow&) = delete;
    CDialogWindow& operator=(const CDialogWindow&) = delete;

    // Messages sent to a dialog go to its procedure, whose result is the answer.
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    SIZE BaseUnits() const { return m_sizeBase; }

    DLGPROC m_pfnProc;
    HFONT m_hDialogFont = nullptr;  // made from the template's font; owned, deleted with the dialog
    SIZE m_sizeBase{4, 8};          // the dialog font's base units: average width and height in pixels
};

HWND CreateDialogFromTemplate(HINSTANCE hInstance, std::span<const BYTE> bytes, HWND hWndParent,
                              DLGPROC pfnProc, LPARAM dwInitParam);

}  // namespace ui_internal
