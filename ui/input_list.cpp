#include "ui/input_list.h"

void CInputList::AddExtendedStyle(DWORD dwBits)
{
    if (!m_hwnd) return;
    const auto existing = static_cast<DWORD>(SendMessageW(m_hwnd, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    SendMessageW(m_hwnd, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(existing | dwBits));
}

void CInputList::InsertColumn(int index, LPCWSTR pszText, int nWidth)
{
    if (!m_hwnd) return;
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_TEXT | (nWidth == -1 ? 0 : LVCF_WIDTH);
    column.fmt = LVCFMT_LEFT;
    column.cx = nWidth;
    column.pszText = const_cast<LPWSTR>(pszText);
    SendMessageW(m_hwnd, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column));
}

int CInputList::InsertRow(int index, LPCWSTR pszText)
{
    if (!m_hwnd) return -1;
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = index;
    item.pszText = const_cast<LPWSTR>(pszText);
    return static_cast<int>(SendMessageW(m_hwnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

void CInputList::SetCellText(int row, int column, LPCWSTR pszText)
{
    if (!m_hwnd) return;
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = const_cast<LPWSTR>(pszText);
    SendMessageW(m_hwnd, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

void CInputList::SetRowState(int row, UINT state, UINT mask)
{
    if (!m_hwnd) return;
    LVITEMW item{};
    item.state = state;
    item.stateMask = mask;
    SendMessageW(m_hwnd, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

UINT CInputList::GetRowState(int row, UINT mask) const
{
    if (!m_hwnd) return 0;
    return static_cast<UINT>(
        SendMessageW(m_hwnd, LVM_GETITEMSTATE, static_cast<WPARAM>(row), static_cast<LPARAM>(mask)));
}

int CInputList::RowCount() const
{
    if (!m_hwnd) return -1;
    return static_cast<int>(SendMessageW(m_hwnd, LVM_GETITEMCOUNT, 0, 0));
}
