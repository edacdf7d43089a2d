// CInputList: the page's list of inputs, a thin wrapper over the list view's window handle.
// Every call goes to the list view as a message; with no window attached, inserts give -1, the
// row count is -1 and everything else does nothing. User-interface thread only.
#pragma once

#include "platform/ui/windows.h"

class CInputList {
public:
    void Attach(HWND hwnd) { m_hwnd = hwnd; }
    HWND Window() const { return m_hwnd; }

    void AddExtendedStyle(DWORD dwBits);
    // A width of -1 leaves the width to the control.
    void InsertColumn(int index, LPCWSTR pszText, int nWidth);
    // The new row's index, or -1.
    int InsertRow(int index, LPCWSTR pszText);
    void SetCellText(int row, int column, LPCWSTR pszText);
    void SetRowState(int row, UINT state, UINT mask);
    UINT GetRowState(int row, UINT mask) const;
    int RowCount() const;

private:
    HWND m_hwnd = nullptr;
};
