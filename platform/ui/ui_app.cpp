#include "platform/ui/ui_app.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <memory>

namespace {

// The application object platform/ui made, if it made one. Never destroyed before exit: Qt
// objects made later may outlive any scope that would own it.
QApplication* s_pApplication = nullptr;

int s_argc = 1;
char s_arg0[] = "orvalen";
char* s_argv[] = {s_arg0, nullptr};

}  // namespace

bool EnsureUiApplication()
{
    if (QCoreApplication::instance())
        return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool bOffscreen = platform && std::string_view(platform) == "offscreen";
    if (!bOffscreen && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return false;
    s_pApplication = new QApplication(s_argc, s_argv);  // NOLINT(cppcoreguidelines-owning-memory)
    QApplication::setStyle(QStringLiteral("Fusion"));
    return true;
}

bool UiHasDisplay()
{
    return EnsureUiApplication() && QGuiApplication::platformName() != QLatin1String("offscreen") &&
           QGuiApplication::platformName() != QLatin1String("minimal");
}

void PumpUiEvents()
{
    if (!EnsureUiApplication()) return;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void RunUiLoopUntil(const std::function<bool()>& done)
{
    if (!EnsureUiApplication()) return;
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
}
