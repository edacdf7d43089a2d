// ChooseColorW over Qt's colour dialog.
#include <QApplication>
#include <QColorDialog>
#include <QTimer>
#include <functional>

#include "platform/ui/ui_app.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/ui_testing.h"

namespace {

std::function<void()> s_pfnNextDialogForTesting;  // user-interface thread only
ColorDialogSeenForTesting s_lastSeen;

}  // namespace

void AnswerNextColorDialogForTesting(bool bConfirm, COLORREF crChoose, int nCustomIndex, COLORREF crCustom)
{
    s_pfnNextDialogForTesting = [=] {
        auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        if (nCustomIndex >= 0 && nCustomIndex < 16)
            QColorDialog::setCustomColor(nCustomIndex, ui_internal::ColorFromRef(crCustom));
        if (bConfirm) {
            dialog->setCurrentColor(ui_internal::ColorFromRef(crChoose));
            dialog->accept();
        } else {
            dialog->reject();
        }
    };
}

ColorDialogSeenForTesting LastColorDialogForTesting()
{
    return s_lastSeen;
}

BOOL ChooseColorW(CHOOSECOLORW* lpcc)
{
    if (!lpcc || lpcc->lStructSize != sizeof(CHOOSECOLORW) || !lpcc->lpCustColors || !EnsureUiApplication())
        return FALSE;
    ui_internal::CWindow* pOwner = ui_internal::FromHandle(lpcc->hwndOwner);
    QColorDialog dialog(pOwner && pOwner->m_pWidget ? pOwner->m_pWidget->window() : nullptr);
    // Qt keeps its custom colours process-wide; the caller's array is the truth for this dialog.
    for (int i = 0; i < 16; ++i)
        QColorDialog::setCustomColor(i, ui_internal::ColorFromRef(lpcc->lpCustColors[i]));
    dialog.setOption(QColorDialog::DontUseNativeDialog);  // the full form, the same on every desktop
    const COLORREF crInitial = (lpcc->Flags & CC_RGBINIT) ? lpcc->rgbResult : 0;
    dialog.setCurrentColor(ui_internal::ColorFromRef(crInitial));
    dialog.setWindowTitle(QStringLiteral("Color"));

    s_lastSeen = ColorDialogSeenForTesting{};
    s_lastSeen.crInitial = ui_internal::RefFromColor(dialog.currentColor());
    s_lastSeen.bFullOpen = (lpcc->Flags & CC_FULLOPEN) != 0;
    s_lastSeen.hwndOwner = lpcc->hwndOwner;
    for (int i = 0; i < 16; ++i)
        s_lastSeen.crCustom[i] = ui_internal::RefFromColor(QColorDialog::customColor(i));
    if (s_pfnNextDialogForTesting) QTimer::singleShot(0, std::exchange(s_pfnNextDialogForTesting, nullptr));

    if (dialog.exec() != QDialog::Accepted) return FALSE;
    lpcc->rgbResult = ui_internal::RefFromColor(dialog.currentColor());
    for (int i = 0; i < 16; ++i)
        lpcc->lpCustColors[i] = ui_internal::RefFromColor(QColorDialog::customColor(i));
    return TRUE;
}
