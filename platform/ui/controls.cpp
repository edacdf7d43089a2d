// The dialog window, the controls of a dialog template and the building of a dialog from it.
#include "platform/ui/controls.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QStyle>
#include <QTreeWidget>
#include <cstring>
#include <cwchar>

#include "platform/ui/dialog_template.h"
#include "platform/ui/ui_app.h"

namespace ui_internal {

namespace {

QString ToQString(const std::wstring& s)
{
    return QString::fromWCharArray(s.c_str(), static_cast<qsizetype>(s.size()));
}

// ---- statics -------------------------------------------------------------------------------

// A bitmap resource (a device-independent bitmap without its file header: BITMAPINFOHEADER and
// the pixels) as an image. Only uncompressed 24 and 32 bits per pixel; null for anything else.
QImage ImageFromDib(std::span<const BYTE> dib)
{
    auto dword = [&](std::size_t at) -> std::uint32_t {
        return at + 4 <= dib.size()
                   ? static_cast<std::uint32_t>(dib[at] | (dib[at + 1] << 8) | (dib[at + 2] << 16) |
                                                (static_cast<std::uint32_t>(dib[at + 3]) << 24))
                   : 0;
    };
    const std::uint32_t cbHeader = dword(0);
    const auto width = static_cast<std::int32_t>(dword(4));
    const auto height = static_cast<std::int32_t>(dword(8));
    const int bits = static_cast<int>(dword(12) >> 16);
    const std::uint32_t compression = dword(16);
    if (cbHeader < 40 || width <= 0 || height == 0 || compression != 0 || (bits != 24 && bits != 32))
        return {};
    const int rows = height < 0 ? -height : height;
    const std::size_t stride =
        ((static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32) * 4;
    if (cbHeader + stride * static_cast<std::size_t>(rows) > dib.size()) return {};
    QImage image(width, rows, QImage::Format_RGB32);
    for (int y = 0; y < rows; ++y) {
        const int srcRow = height > 0 ? rows - 1 - y : y;  // bottom-up unless the height is negative
        const BYTE* src = dib.data() + cbHeader + stride * static_cast<std::size_t>(srcRow);
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const BYTE* px = src + static_cast<std::size_t>(x) * static_cast<std::size_t>(bits / 8);
            dst[x] = qRgb(px[2], px[1], px[0]);
        }
    }
    return image;
}

class CStatic;

class CStaticWidget final : public QWidget {
public:
    CStaticWidget(QWidget* pParent, CStatic* pOwner) : QWidget(pParent), m_pOwner(pOwner) {}

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    CStatic* m_pOwner;
};

class CStatic final : public CWindow {
public:
    CStatic(CWindow* pParent, int nId, DWORD dwStyle) : CWindow(WindowKind::Static, pParent, nId, dwStyle) {}

    void Paint(QWidget* w)
    {
        QPainter painter(w);
        // The parent chooses the colours: text colour and background mode in the device context,
        // the background as the brush it answers (0: the dialog's own colours).
        DeviceContext dc{GetSysColor(COLOR_BTNTEXT), GetSysColor(COLOR_BTNFACE), OPAQUE};
        const HDC hdc = BeginDeviceContext(&dc);
        const LRESULT brush =
            NotifyParent(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(hdc), reinterpret_cast<LPARAM>(m_hWnd));
        EndDeviceContext(hdc);
        COLORREF crFill = GetSysColor(COLOR_BTNFACE);
        const bool bFill = brush == 0 || BrushColor(reinterpret_cast<HBRUSH>(brush), &crFill);
        const QRect all = w->rect();
        const DWORD type = m_dwStyle & SS_TYPEMASK;
        const QRect inner = (m_dwStyle & SS_SUNKEN) ? all.adjusted(1, 1, -1, -1) : all;
        if (bFill) painter.fillRect(inner, ColorFromRef(crFill));
        if (m_dwStyle & SS_SUNKEN) {
            painter.setPen(QColor(160, 160, 160));
            painter.drawLine(all.topLeft(), all.topRight());
            painter.drawLine(all.topLeft(), all.bottomLeft());
            painter.setPen(Qt::white);
            painter.drawLine(all.bottomLeft(), all.bottomRight());
            painter.drawLine(all.topRight(), all.bottomRight());
        }
        if (type == SS_BITMAP) {
            if (!m_image.isNull()) painter.drawImage(0, 0, m_image);
            return;
        }
        painter.setFont(w->font());
        const QString text = ToQString(m_strText);
        if (dc.nBkMode == OPAQUE && brush != 0) {
            // An opaque background mode fills behind the characters with the context's colour.
            const QRect r = painter.fontMetrics().boundingRect(inner, Alignment(), text);
            painter.fillRect(r, ColorFromRef(dc.crBack));
        }
        painter.setPen(ColorFromRef(dc.crText));
        painter.drawText(inner, Alignment(), text);
    }

    int Alignment() const
    {
        const int h = (m_dwStyle & SS_TYPEMASK) == SS_CENTER ? Qt::AlignHCenter : Qt::AlignLeft;
        return h | Qt::AlignTop | Qt::TextWordWrap;
    }

    void Clicked()
    {
        if (m_dwStyle & SS_NOTIFY)
            NotifyParent(WM_COMMAND, MAKEWPARAM(m_nId, STN_CLICKED), reinterpret_cast<LPARAM>(m_hWnd));
    }

    // A bitmap static takes the size of its picture, as the dialog manager sizes it.
    void SetImage(QImage image)
    {
        m_image = std::move(image);
        if (!m_image.isNull() && m_pWidget) m_pWidget->resize(m_image.size());
    }

private:
    QImage m_image;
};

void CStaticWidget::paintEvent(QPaintEvent* /*e*/)
{
    m_pOwner->Paint(this);
}

void CStaticWidget::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) m_pOwner->Clicked();
}

// ---- buttons -------------------------------------------------------------------------------

// A group box as the dialog manager draws one: an etched frame whose top line runs through the
// middle of the caption, the caption on the dialog's face a little in from the left. It paints
// no background, so the controls placed inside show through.
class CGroupBoxWidget final : public QWidget {
public:
    CGroupBoxWidget(QWidget* pParent, const std::wstring* pText) : QWidget(pParent), m_pText(pText) {}

protected:
    void paintEvent(QPaintEvent* /*e*/) override
    {
        QPainter painter(this);
        const QFontMetrics m(font());
        const int top = m.height() / 2;
        const QRect frame = rect().adjusted(0, top, -1, -1);
        painter.setPen(QColor(160, 160, 160));
        painter.drawRect(frame.adjusted(0, 0, -1, -1));
        painter.setPen(Qt::white);
        painter.drawRect(frame.adjusted(1, 1, 0, 0));
        const QString text = ToQString(*m_pText);
        if (text.isEmpty()) return;
        const QRect caption(8, 0, m.horizontalAdvance(text) + 4, m.height());
        painter.fillRect(caption, ColorFromRef(GetSysColor(COLOR_BTNFACE)));
        painter.setPen(ColorFromRef(GetSysColor(COLOR_BTNTEXT)));
        painter.drawText(caption, Qt::AlignCenter, text);
    }

private:
    const std::wstring* m_pText;
};

class CGroupBox final : public CWindow {
public:
    CGroupBox(CWindow* pParent, int nId, DWORD dwStyle) : CWindow(WindowKind::GroupBox, pParent, nId, dwStyle)
    {
    }
};

class CCheckBox final : public CWindow {
public:
    CCheckBox(CWindow* pParent, int nId, DWORD dwStyle) : CWindow(WindowKind::CheckBox, pParent, nId, dwStyle)
    {
    }
    void SetText(const std::wstring& text) override
    {
        m_strText = text;
        if (auto* box = qobject_cast<QCheckBox*>(m_pWidget.data())) box->setText(ToQString(text));
    }
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        auto* box = qobject_cast<QCheckBox*>(m_pWidget.data());
        if (msg == BM_GETCHECK) return box && box->isChecked() ? BST_CHECKED : BST_UNCHECKED;
        if (msg == BM_SETCHECK) {
            if (box) box->setChecked(wParam == BST_CHECKED);
            return 0;
        }
        return CWindow::HandleMessage(msg, wParam, lParam);
    }
};

// ---- trackbar ------------------------------------------------------------------------------

// A horizontal trackbar. Positions set by messages never notify; every movement by the user sends
// WM_HSCROLL to the parent: a line or page step or a jump to an end with its code, each position
// of a drag with TB_THUMBTRACK, and the end of a drag with TB_THUMBPOSITION and TB_ENDTRACK.
class CTrackbar final : public CWindow, public QObject {
public:
    CTrackbar(CWindow* pParent, int nId, DWORD dwStyle) : CWindow(WindowKind::Trackbar, pParent, nId, dwStyle)
    {
    }

    void Attach(QSlider* s)
    {
        m_pWidget = s;
        s->installEventFilter(this);
        s->setOrientation(Qt::Horizontal);
        s->setTickPosition(QSlider::NoTicks);
        s->setRange(0, 100);  // the trackbar's default range
        s->setPageStep(20);   // the default page is a fifth of the default range
        QObject::connect(s, &QSlider::actionTriggered, this,
                         [this](int action) { m_nPendingAction = action; });
        QObject::connect(s, &QSlider::valueChanged, this, [this, s](int pos) {
            if (m_bSetting) return;
            Scroll(s->isSliderDown() ? TB_THUMBTRACK : CodeOf(m_nPendingAction), pos);
        });
        QObject::connect(s, &QSlider::sliderReleased, this, [this, s] {
            Scroll(TB_THUMBPOSITION, s->value());
            Scroll(TB_ENDTRACK, 0);
        });
    }

    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        auto* s = qobject_cast<QSlider*>(m_pWidget.data());
        if (!s) return 0;
        switch (msg) {
            case TBM_GETPOS:
                return s->value();
            case TBM_GETRANGEMIN:
                return s->minimum();
            case TBM_GETRANGEMAX:
                return s->maximum();
            case TBM_SETPOS: {
                const QSignalBlocker block(s);
                s->setValue(static_cast<int>(lParam));  // QSlider clamps to the range as the trackbar does
                return 0;
            }
            case TBM_SETRANGE: {
                const auto lo = static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam)));
                const auto hi = static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam)));
                const QSignalBlocker block(s);
                s->setRange(lo, hi);
                s->setPageStep(std::max(1, (hi - lo) / 5));  // the default page: a fifth of the range
                if (wParam) s->update();
                return 0;
            }
            default:
                return CWindow::HandleMessage(msg, wParam, lParam);
        }
    }

protected:
    // The trackbar's keys: left and up step down, right and down step up, page up and page down
    // page, home and end go to the ends (Qt's slider pages the other way round).
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        auto* s = qobject_cast<QSlider*>(m_pWidget.data());
        if (watched != s || e->type() != QEvent::KeyPress) return false;
        QAbstractSlider::SliderAction action = QAbstractSlider::SliderNoAction;
        switch (static_cast<QKeyEvent*>(e)->key()) {
            case Qt::Key_Left:
            case Qt::Key_Up:
                action = QAbstractSlider::SliderSingleStepSub;
                break;
            case Qt::Key_Right:
            case Qt::Key_Down:
                action = QAbstractSlider::SliderSingleStepAdd;
                break;
            case Qt::Key_PageUp:
                action = QAbstractSlider::SliderPageStepSub;
                break;
            case Qt::Key_PageDown:
                action = QAbstractSlider::SliderPageStepAdd;
                break;
            case Qt::Key_Home:
                action = QAbstractSlider::SliderToMinimum;
                break;
            case Qt::Key_End:
                action = QAbstractSlider::SliderToMaximum;
                break;
            default:
                return false;
        }
        s->triggerAction(action);
        return true;
    }

private:
    static WORD CodeOf(int action)
    {
        switch (action) {
            case QAbstractSlider::SliderSingleStepAdd:
                return TB_LINEDOWN;
            case QAbstractSlider::SliderSingleStepSub:
                return TB_LINEUP;
            case QAbstractSlider::SliderPageStepAdd:
                return TB_PAGEDOWN;
            case QAbstractSlider::SliderPageStepSub:
                return TB_PAGEUP;
            case QAbstractSlider::SliderToMinimum:
                return TB_TOP;
            case QAbstractSlider::SliderToMaximum:
                return TB_BOTTOM;
            default:
                return TB_THUMBPOSITION;
        }
    }
    void Scroll(WORD code, int pos)
    {
        NotifyParent(WM_HSCROLL,
                     MAKEWPARAM(code, code == TB_THUMBTRACK || code == TB_THUMBPOSITION ? pos : 0),
                     reinterpret_cast<LPARAM>(m_hWnd));
    }

    bool m_bSetting = false;
    int m_nPendingAction = QAbstractSlider::SliderNoAction;
};

// ---- list view -----------------------------------------------------------------------------

// A report-view list. The rows, their texts and state bits live here; the tree widget only shows
// them. User input (clicks, the arrow keys, the space bar) is turned into state changes, which go
// the same way as LVM_SETITEMSTATE: each row whose state changes is announced to the parent with
// LVN_ITEMCHANGED, deselections before selections.
class CListView final : public CWindow, public QObject {
public:
    CListView(CWindow* pParent, int nId, DWORD dwStyle) : CWindow(WindowKind::ListView, pParent, nId, dwStyle)
    {
    }

    void Attach(QTreeWidget* t)
    {
        m_pWidget = t;
        t->setRootIsDecorated(false);
        t->setItemsExpandable(false);
        t->setIndentation(0);
        t->setUniformRowHeights(true);
        t->setColumnCount(0);
        t->header()->setStretchLastSection(false);
        t->header()->setSectionsMovable(false);
        t->setFrameShape(QFrame::Box);
        t->setLineWidth(1);
        t->setSelectionMode(QAbstractItemView::SingleSelection);
        t->setSelectionBehavior(QAbstractItemView::SelectRows);
        t->viewport()->installEventFilter(this);
        t->installEventFilter(this);
    }

    void GetClientSize(LONG* pnWidth, LONG* pnHeight) override
    {
        auto* t = qobject_cast<QTreeWidget*>(m_pWidget.data());
        const int frame = t ? t->frameWidth() : 0;
        *pnWidth = t ? t->width() - 2 * frame : 0;
        *pnHeight = t ? t->height() - 2 * frame : 0;
    }

    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        switch (msg) {
            case LVM_GETITEMCOUNT:
                return static_cast<LRESULT>(m_rows.size());
            case LVM_GETEXTENDEDLISTVIEWSTYLE:
                return m_dwExStyle;
            case LVM_SETEXTENDEDLISTVIEWSTYLE:
                return SetExStyle(static_cast<DWORD>(wParam), static_cast<DWORD>(lParam));
            case LVM_INSERTCOLUMNW:
                return InsertColumn(static_cast<int>(wParam), reinterpret_cast<const LVCOLUMNW*>(lParam));
            case LVM_GETCOLUMNWIDTH: {
                auto* t = qobject_cast<QTreeWidget*>(m_pWidget.data());
                const int c = static_cast<int>(wParam);
                return t && c >= 0 && c < t->columnCount() ? t->columnWidth(c) : 0;
            }
            case LVM_GETITEMRECT: {
                auto* t = qobject_cast<QTreeWidget*>(m_pWidget.data());
                auto* rc = reinterpret_cast<RECT*>(lParam);
                const int row = static_cast<int>(wParam);
                if (!t || !rc || !ValidRow(row) || rc->left != LVIR_BOUNDS) return FALSE;
                // The row's rectangle in the viewport, moved into the list's client area.
                QRect r = t->visualItemRect(t->topLevelItem(row));
                r.setWidth(t->viewport()->width());
                r.translate(t->viewport()->pos() - QPoint(t->frameWidth(), t->frameWidth()));
                *rc = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
                return TRUE;
            }
            case LVM_INSERTITEMW:
                return InsertRow(reinterpret_cast<const LVITEMW*>(lParam));
            case LVM_SETITEMTEXTW:
                return SetCellText(static_cast<int>(wParam), reinterpret_cast<const LVITEMW*>(lParam));
            case LVM_GETITEMTEXTW:
                return GetCellText(static_cast<int>(wParam), reinterpret_cast<LVITEMW*>(lParam));
            case LVM_SETITEMSTATE: {
                const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
                if (!item) return FALSE;
                return SetState(static_cast<int>(static_cast<std::intptr_t>(wParam)), item->stateMask,
                                item->state);
            }
            case LVM_GETITEMSTATE: {
                const int row = static_cast<int>(wParam);
                return ValidRow(row) ? static_cast<LRESULT>(m_rows[static_cast<std::size_t>(row)].uState &
                                                            static_cast<UINT>(lParam))
                                     : 0;
            }
            default:
                return CWindow::HandleMessage(msg, wParam, lParam);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        auto* t = qobject_cast<QTreeWidget*>(m_pWidget.data());
        if (!t) return false;
        if (watched == t->viewport() &&
            (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick)) {
            const auto* me = static_cast<QMouseEvent*>(e);
            t->setFocus(Qt::MouseFocusReason);
            Click(t, me->position().toPoint());
            return true;
        }
        if (watched == t->viewport() && e->type() == QEvent::MouseButtonRelease) return true;
        if (watched == t && e->type() == QEvent::KeyPress) return Key(static_cast<QKeyEvent*>(e)->key());
        return false;
    }

private:
    struct Row {
        std::vector<std::wstring> cells;
        UINT uState = 0;
    };

    bool ValidRow(int row) const { return row >= 0 && row < static_cast<int>(m_rows.size()); }
    bool CheckBoxes() const { return (m_dwExStyle & LVS_EX_CHECKBOXES) != 0; }

    LRESULT SetExStyle(DWORD mask, DWORD bits)
    {
        const DWORD old = m_dwExStyle;
        if (mask == 0) mask = 0xFFFFFFFF;
        m_dwExStyle = (m_dwExStyle & ~mask) | (bits & mask);
        // Turning check boxes on gives every row an unchecked box.
        if (CheckBoxes() && !(old & LVS_EX_CHECKBOXES))
            for (Row& r : m_rows)
                if ((r.uState & LVIS_STATEIMAGEMASK) == 0) r.uState |= INDEXTOSTATEIMAGEMASK(1);
        Show();
        return old;
    }

    LRESULT InsertColumn(int index, const LVCOLUMNW* col)
    {
        auto* t = qobject_cast<QTreeWidget*>(m_pWidget.data());
        if (!t || !col) return -1;
        const int n = t->columnCount();
        index = std::clamp(index, 0, n);
        m_columns.insert(m_columns.begin() + index,
                         (col->mask & LVCF_TEXT) && col->pszText ? col->pszText : L"");
        t->setColumnCount(n + 1);
        QStringList labels;
        for (const std::wstring& c : m_columns) labels << ToQString(c);
        t->setHeaderLabels(labels);
        if ((col->mask & LVCF_WIDTH) && col->cx >= 0) t->setColumnWidth(index, col->cx);
        for (Row& r : m_rows)
            r.cells.insert(
                r.cells.begin() + std::min<std::size_t>(static_cast<std::size_t>(index), r.cells.size()),
                L"");
        Show();
        return index;
    }

    LRESULT InsertRow(const LVITEMW* item)
    {
        if (!item || !m_pWidget) return -1;
        const int at = std::clamp(item->iItem, 0, static_cast<int>(m_rows.size()));
        Row r;
        r.cells.resize(std::max<std::size_t>(1, m_columns.size()));
        if ((item->mask & LVIF_TEXT) && item->pszText) r.cells[0] = item->pszText;
        if (item->mask & LVIF_STATE) r.uState = item->state & item->stateMask;
        if (CheckBoxes() && (r.uState & LVIS_STATEIMAGEMASK) == 0) r.uState |= INDEXTOSTATEIMAGEMASK(1);
        m_rows.insert(m_rows.begin() + at, std::move(r));
        Show();
        return at;
    }

    LRESULT SetCellText(int row, const LVITEMW* item)
    {
        if (!ValidRow(row) || !item || item->iSubItem < 0) return FALSE;
        auto& cells = m_rows[static_cast<std::size_t>(row)].cells;
        if (static_cast<std::size_t>(item->iSubItem) >= cells.size())
            cells.resize(static_cast<std::size_t>(item->iSubItem) + 1);
        cells[static_cast<std::size_t>(item->iSubItem)] = item->pszText ? item->pszText : L"";
        Show();
        return TRUE;
    }

    LRESULT GetCellText(int row, LVITEMW* item) const
    {
        if (!ValidRow(row) || !item || !item->pszText || item->cchTextMax <= 0) return 0;
        const auto& cells = m_rows[static_cast<std::size_t>(row)].cells;
        const std::wstring text = static_cast<std::size_t>(item->iSubItem) < cells.size()
                                      ? cells[static_cast<std::size_t>(item->iSubItem)]
                                      : L"";
        const int n = std::min(static_cast<int>(text.size()), item->cchTextMax - 1);
        std::wmemcpy(item->pszText, text.c_str(), static_cast<std::size_t>(n));
        item->pszText[n] = 0;
        return n;
    }

    // One row's state under a mask, with the single-selection and single-focus rules: a row that
    // becomes selected (focused) first takes the bit from every other row.
    LRESULT SetState(int row, UINT mask, UINT state)
    {
        if (row == -1) {
            for (int r = 0; r < static_cast<int>(m_rows.size()); ++r) ChangeRow(r, mask, state);
            Show();
            return TRUE;
        }
        if (!ValidRow(row)) return FALSE;
        for (const UINT bit : {LVIS_SELECTED, LVIS_FOCUSED}) {
            if (bit == LVIS_SELECTED && !(m_dwStyle & LVS_SINGLESEL)) continue;
            if ((mask & bit) && (state & bit))
                for (int r = 0; r < static_cast<int>(m_rows.size()); ++r)
                    if (r != row) ChangeRow(r, bit, 0);
        }
        ChangeRow(row, mask, state);
        Show();
        return TRUE;
    }

    void ChangeRow(int row, UINT mask, UINT state)
    {
        if (!ValidRow(row)) return;
        const UINT uOld = m_rows[static_cast<std::size_t>(row)].uState;
        const UINT uNew = (uOld & ~mask) | (state & mask);
        if (uNew == uOld) return;
        m_rows[static_cast<std::size_t>(row)].uState = uNew;
        NMLISTVIEW nm{};
        nm.hdr = NMHDR{m_hWnd, static_cast<UINT_PTR>(m_nId), LVN_ITEMCHANGED};
        nm.iItem = row;
        nm.uNewState = uNew;
        nm.uOldState = uOld;
        nm.uChanged = LVIF_STATE;
        NotifyParent(WM_NOTIFY, static_cast<WPARAM>(m_nId), reinterpret_cast<LPARAM>(&nm));
    }

    void ToggleCheck(int row)
    {
        const UINT image = (m_rows[static_cast<std::size_t>(row)].uState & LVIS_STATEIMAGEMASK) >> 12;
        SetState(row, LVIS_STATEIMAGEMASK, INDEXTOSTATEIMAGEMASK(image == 2 ? 1 : 2));
    }

    void Click(QTreeWidget* t, QPoint pos)
    {
        QTreeWidgetItem* item = t->itemAt(pos);
        const int row = item ? t->indexOfTopLevelItem(item) : -1;
        if (!ValidRow(row)) {
            SetState(-1, LVIS_SELECTED, 0);  // a click beside the rows leaves none selected
            return;
        }
        const QRect cell = t->visualItemRect(item);
        const int box = t->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 8;
        if (CheckBoxes() && pos.x() < cell.left() + box) {
            ToggleCheck(row);
            return;
        }
        SetState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }

    bool Key(int key)
    {
        int focused = -1;
        for (int r = 0; r < static_cast<int>(m_rows.size()); ++r)
            if (m_rows[static_cast<std::size_t>(r)].uState & LVIS_FOCUSED) focused = r;
        if (key == Qt::Key_Space && CheckBoxes() && ValidRow(focused)) {
            ToggleCheck(focused);
            return true;
        }
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            const int next =
                std::clamp(focused + (key == Qt::Key_Up ? -1 : 1), 0, static_cast<int>(m_rows.size()) - 1);
            if (ValidRow(next)) SetState(next, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
            return true;
        }
        return false;
    }

    // Brings the tree widget in line with the rows.
    void Show()
    {
        auto* t = qobject_cast<QTreeWidget*>(m_pWidget.data());
        if (!t) return;
        const QSignalBlocker block(t);
        while (t->topLevelItemCount() > static_cast<int>(m_rows.size()))
            delete t->takeTopLevelItem(t->topLevelItemCount() - 1);
        while (t->topLevelItemCount() < static_cast<int>(m_rows.size()))
            t->addTopLevelItem(new QTreeWidgetItem());
        QItemSelection selection;
        QModelIndex current;
        for (int r = 0; r < static_cast<int>(m_rows.size()); ++r) {
            const Row& row = m_rows[static_cast<std::size_t>(r)];
            QTreeWidgetItem* item = t->topLevelItem(r);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            for (int c = 0; c < t->columnCount(); ++c)
                item->setText(c, static_cast<std::size_t>(c) < row.cells.size()
                                     ? ToQString(row.cells[static_cast<std::size_t>(c)])
                                     : QString());
            const UINT image = (row.uState & LVIS_STATEIMAGEMASK) >> 12;
            if (CheckBoxes() && image)
                item->setCheckState(0, image == 2 ? Qt::Checked : Qt::Unchecked);
            else
                item->setData(0, Qt::CheckStateRole, QVariant());
            const QModelIndex index = t->model()->index(r, 0);
            if (row.uState & LVIS_SELECTED)
                selection.select(index, t->model()->index(r, std::max(0, t->columnCount() - 1)));
            if (row.uState & LVIS_FOCUSED) current = index;
        }
        t->selectionModel()->select(selection,
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        t->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
        t->viewport()->update();
    }

    DWORD m_dwExStyle = 0;
    std::vector<std::wstring> m_columns;
    std::vector<Row> m_rows;
};

// ---- the dialog ----------------------------------------------------------------------------

class CDialogWidget final : public QWidget {
public:
    using QWidget::QWidget;
};

// The font's base units as the dialog manager computes them: the average width of the 52 letters
// of the Latin alphabet, rounded, and the font's height (ascent plus descent).
SIZE BaseUnitsOf(const QFont& font)
{
    const QFontMetrics m(font);
    const int width =
        m.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return SIZE{(width / 26 + 1) / 2, m.height()};
}

LONG MulDivRound(LONG n, LONG num, LONG den)
{
    const long long p = static_cast<long long>(n) * num;
    return static_cast<LONG>(p >= 0 ? (p + den / 2) / den : -((-p + den / 2) / den));
}

std::unique_ptr<CWindow> MakeControl(CDialogWindow* pDialog, const ParsedDialogItem& item,
                                     HINSTANCE hInstance)
{
    QWidget* parent = pDialog->m_pWidget;
    const DWORD style = item.dwStyle;
    std::unique_ptr<CWindow> p;
    if (item.wClassOrdinal == kDialogClassButton) {
        if ((style & BS_TYPEMASK) == BS_GROUPBOX) {
            p = std::make_unique<CGroupBox>(pDialog, item.nId, style);
            auto* box = new CGroupBoxWidget(
                parent, &p->m_strText);  // NOLINT(cppcoreguidelines-owning-memory): the dialog owns it
            box->setFocusPolicy(Qt::NoFocus);
            box->setAttribute(Qt::WA_TransparentForMouseEvents);
            p->m_pWidget = box;
        } else if ((style & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
            auto pBox = std::make_unique<CCheckBox>(pDialog, item.nId, style);
            auto* box = new QCheckBox(parent);  // NOLINT(cppcoreguidelines-owning-memory)
            CCheckBox* raw = pBox.get();
            QObject::connect(box, &QCheckBox::clicked, [raw] {
                raw->NotifyParent(WM_COMMAND, MAKEWPARAM(raw->m_nId, BN_CLICKED),
                                  reinterpret_cast<LPARAM>(raw->m_hWnd));
            });
            pBox->m_pWidget = box;
            p = std::move(pBox);
        } else {
            return nullptr;
        }
    } else if (item.wClassOrdinal == kDialogClassStatic) {
        auto pStatic = std::make_unique<CStatic>(pDialog, item.nId, style);
        pStatic->m_pWidget =
            new CStaticWidget(parent, pStatic.get());  // NOLINT(cppcoreguidelines-owning-memory)
        pStatic->m_pWidget->setFocusPolicy(Qt::NoFocus);
        if ((style & SS_TYPEMASK) == SS_BITMAP && item.wTextResource) {
            const HRSRC hRes = FindResourceW(hInstance, MAKEINTRESOURCEW(item.wTextResource), RT_BITMAP);
            if (hRes) {
                const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(hInstance, hRes)));
                pStatic->m_pWidget->setGeometry(0, 0, 1, 1);
                pStatic->SetImage(
                    ImageFromDib(std::span<const BYTE>(bytes, SizeofResource(hInstance, hRes))));
            }
        }
        p = std::move(pStatic);
    } else if (item.strClass == L"msctls_trackbar32") {
        auto pTrack = std::make_unique<CTrackbar>(pDialog, item.nId, style);
        pTrack->Attach(new QSlider(parent));  // NOLINT(cppcoreguidelines-owning-memory)
        p = std::move(pTrack);
    } else if (item.strClass == L"SysListView32") {
        auto pList = std::make_unique<CListView>(pDialog, item.nId, style);
        pList->Attach(new QTreeWidget(parent));  // NOLINT(cppcoreguidelines-owning-memory)
        p = std::move(pList);
    } else {
        return nullptr;
    }
    if (!(style & WS_TABSTOP)) p->m_pWidget->setFocusPolicy(Qt::NoFocus);
    return p;
}

}  // namespace

CDialogWindow::CDialogWindow(CWindow* pParent, DWORD dwStyle, DLGPROC pfnProc)
    : CWindow(WindowKind::Dialog, pParent, 0, dwStyle), m_pfnProc(pfnProc)
{
}

CDialogWindow::~CDialogWindow()
{
    if (m_hDialogFont) DeleteObject(m_hDialogFont);
}

LRESULT CDialogWindow::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (m_pfnProc) {
        const INT_PTR result = m_pfnProc(m_hWnd, msg, wParam, lParam);
        if (result || msg == WM_CTLCOLORSTATIC) return result;
    }
    return CWindow::HandleMessage(msg, wParam, lParam);
}

HWND CreateDialogFromTemplate(HINSTANCE hInstance, std::span<const BYTE> bytes, HWND hWndParent,
                              DLGPROC pfnProc, LPARAM dwInitParam)
{
    const std::optional<ParsedDialog> parsed = ParseDialogTemplate(bytes);
    if (!parsed || !EnsureUiApplication()) return nullptr;
    // As the system does: a child's template needs a parent to be made in.
    if ((parsed->dwStyle & WS_CHILD) && !hWndParent) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }
    CWindow* pParent = hWndParent ? FromHandle(hWndParent) : nullptr;
    // A parent of another image's making (a frame of the program hosting a module's page) is
    // known by its widget alone; the dialog then has no parent window of this layer.
    QWidget* pParentWidget = pParent ? pParent->m_pWidget.data() : ForeignWidget(hWndParent);
    if (hWndParent && !pParentWidget) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    auto pOwned = std::make_unique<CDialogWindow>(pParent, parsed->dwStyle, pfnProc);
    CDialogWindow* pDialog = pOwned.get();
    auto* widget = new CDialogWidget(pParentWidget);  // NOLINT(cppcoreguidelines-owning-memory)
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, ColorFromRef(GetSysColor(COLOR_BTNFACE)));
    widget->setPalette(palette);
    pDialog->m_pWidget = widget;

    // The dialog font: the template's face at its point size, at 96 pixels per inch.
    LOGFONTW lf{};
    lf.lfHeight = -MulDivRound(parsed->wPointSize ? parsed->wPointSize : 8, 96, 72);
    lf.lfWeight = parsed->wWeight ? parsed->wWeight : FW_NORMAL;
    lf.lfItalic = parsed->bItalic;
    lf.lfCharSet = parsed->bCharSet;
    std::wcsncpy(lf.lfFaceName, parsed->strFace.c_str(), LF_FACESIZE - 1);
    pDialog->m_hDialogFont = CreateFontIndirectW(&lf);
    pDialog->m_hFont = pDialog->m_hDialogFont;
    const QFont font = FontFromHandle(pDialog->m_hDialogFont);
    widget->setFont(font);
    pDialog->m_sizeBase = BaseUnitsOf(font);
    const SIZE base = pDialog->m_sizeBase;
    auto px = [&](LONG du, bool horizontal) {
        return MulDivRound(du, horizontal ? base.cx : base.cy, horizontal ? 4 : 8);
    };
    widget->setGeometry(px(parsed->x, true), px(parsed->y, false), px(parsed->cx, true),
                        px(parsed->cy, false));
    Adopt(std::move(pOwned));

    QWidget* pPreviousTab = nullptr;
    for (const ParsedDialogItem& item : parsed->items) {
        std::unique_ptr<CWindow> pControl = MakeControl(pDialog, item, hInstance);
        if (!pControl) {
            DestroyWindow(pDialog->m_hWnd);
            return nullptr;
        }
        QWidget* w = pControl->m_pWidget;
        CWindow* pAdopted = Adopt(std::move(pControl));
        const bool bBitmap =
            item.wClassOrdinal == kDialogClassStatic && (item.dwStyle & SS_TYPEMASK) == SS_BITMAP;
        const QSize keep = w->size();
        w->setGeometry(px(item.x, true), px(item.y, false), px(item.cx, true), px(item.cy, false));
        if (bBitmap && keep.width() > 1) w->resize(keep);  // a bitmap static keeps its picture's size
        pAdopted->HandleMessage(WM_SETFONT, reinterpret_cast<WPARAM>(pDialog->m_hDialogFont), 0);
        if (!bBitmap) pAdopted->SetText(item.strText);
        w->setVisible((item.dwStyle & WS_VISIBLE) != 0);
        // Tab order is template order among the controls with a tab stop.
        if (item.dwStyle & WS_TABSTOP) {
            if (pPreviousTab) QWidget::setTabOrder(pPreviousTab, w);
            pPreviousTab = w;
        }
    }
    pDialog->HandleMessage(WM_INITDIALOG, 0, dwInitParam);
    if (!IsWindow(pDialog->m_hWnd)) return nullptr;
    if (parsed->dwStyle & WS_VISIBLE) widget->show();
    return pDialog->m_hWnd;
}

}  // namespace ui_internal
