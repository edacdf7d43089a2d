#include "platform/ui/ui_testing.h"

#include <QApplication>
#include <QTest>

#include "platform/ui/ui_app.h"
#include "platform/ui/ui_internal.h"

namespace {

QWidget* WidgetOf(HWND hWnd)
{
    ui_internal::CWindow* p = ui_internal::FromHandle(hWnd);
    return p ? p->m_pWidget.data() : nullptr;
}

// Mouse input goes to the widget under the point, as the window system would deliver it.
QWidget* Target(QWidget* w, QPoint* pos)
{
    QWidget* child = w->childAt(*pos);
    if (!child) return w;
    *pos = child->mapFrom(w, *pos);
    return child;
}

Qt::Key QtKey(int vk)
{
    switch (vk) {
        case VK_TAB:
            return Qt::Key_Tab;
        case VK_SPACE:
            return Qt::Key_Space;
        case VK_PRIOR:
            return Qt::Key_PageUp;
        case VK_NEXT:
            return Qt::Key_PageDown;
        case VK_LEFT:
            return Qt::Key_Left;
        case VK_UP:
            return Qt::Key_Up;
        case VK_RIGHT:
            return Qt::Key_Right;
        case VK_DOWN:
            return Qt::Key_Down;
        default:
            return Qt::Key_unknown;
    }
}

}  // namespace

void ClickForTesting(HWND hWnd, int x, int y)
{
    QWidget* w = WidgetOf(hWnd);
    if (!w) return;
    QPoint pos(x, y);
    QWidget* target = Target(w, &pos);
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, pos);
    PumpUiEvents();
}

void DragForTesting(HWND hWnd, POINT from, POINT to, int steps)
{
    QWidget* w = WidgetOf(hWnd);
    if (!w) return;
    QPoint start(from.x, from.y);
    QWidget* target = Target(w, &start);
    const QPoint offset = start - QPoint(from.x, from.y);
    QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, start);
    for (int i = 1; i <= steps; ++i) {
        const QPoint p(from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps);
        // QTest::mouseMove does not carry the pressed button; send the move as the system does.
        QMouseEvent move(QEvent::MouseMove, p + offset, target->mapToGlobal(p + offset), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
    }
    QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, QPoint(to.x, to.y) + offset);
    PumpUiEvents();
}

void KeyForTesting(HWND hWnd, int vk)
{
    QWidget* w = WidgetOf(hWnd);
    if (!w) return;
    w->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(w, QtKey(vk));
    PumpUiEvents();
}

HWND NextTabStopForTesting(HWND hWnd)
{
    QWidget* w = WidgetOf(hWnd);
    if (!w) return nullptr;
    QWidget* next = w->nextInFocusChain();
    while (next && next != w && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
    const HWND hParent = GetParent(hWnd);
    ui_internal::CWindow* parent = ui_internal::FromHandle(hParent);
    if (!parent) return nullptr;
    for (ui_internal::CWindow* c : parent->m_children)
        if (c->m_pWidget == next) return c->m_hWnd;
    return nullptr;
}

BOOL SaveWindowPngForTesting(HWND hWnd, const char* pszPath, bool bTopWindow)
{
    QWidget* w = WidgetOf(hWnd);
    if (!w || !pszPath) return FALSE;
    if (bTopWindow) w = w->window();
    PumpUiEvents();
    return w->grab().save(QString::fromUtf8(pszPath), "PNG") ? TRUE : FALSE;
}

COLORREF WindowPixelForTesting(HWND hWnd, int x, int y)
{
    QWidget* w = WidgetOf(hWnd);
    if (!w) return 0xFFFFFFFF;
    const QImage image = w->grab().toImage();
    return ui_internal::RefFromColor(image.pixelColor(x, y));
}

int WindowCursorIdForTesting(HWND hWnd)
{
    QWidget* w = WidgetOf(hWnd);
    if (!w) return 0;
    return w->cursor().shape() == Qt::PointingHandCursor ? IDC_HAND_ID : IDC_ARROW_ID;
}

FontSeenForTesting WindowFontForTesting(HWND hWnd)
{
    QWidget* w = WidgetOf(hWnd);
    if (!w) return {};
    const QFont f = w->font();
    return FontSeenForTesting{f.pixelSize(), static_cast<int>(f.weight()), f.underline()};
}
