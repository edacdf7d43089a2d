#include "platform/ui/ui_app.h"

#include <dlfcn.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The application object platform/ui made, if it made one. Never destroyed before exit: Qt
// objects made later may outlive any scope that would own it.
QApplication* s_pApplication = nullptr;

// Qt cannot be unloaded and loaded again within a process, and a module that shows pages brings
// it in as its dependency: once loaded, Qt stays (its Widgets library is marked not to be
// unloaded; the libraries it needs stay with it), as a system's toolkit would.
struct CKeepQtLoaded {
    CKeepQtLoaded()
    {
        Dl_info info{};
        if (dladdr(reinterpret_cast<const void*>(&QApplication::staticMetaObject), &info) && info.dli_fname)
            (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
};
const CKeepQtLoaded s_keepQtLoaded;

// Qt says on every start without XDG_RUNTIME_DIR (a login without a session: a container, ssh
// without systemd) that it falls back to a folder of its own. That is no fault of the run, and a
// newcomer takes it for one; every other message goes on to Qt's handler.
QtMessageHandler s_pfnQtHandler = nullptr;

void FilterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (s_pfnQtHandler)
        s_pfnQtHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

bool EnsureUiApplication()
{
    if (QCoreApplication::instance())
        return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool bOffscreen = platform && std::string_view(platform) == "offscreen";
    if (!bOffscreen && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return false;
    // The application object keeps argc and argv for its lifetime, which is the process's: they
    // live on the heap, not in this image, which a module's copy of this layer may be unloaded with.
    static int* s_pArgc = new int(1);  // NOLINT(cppcoreguidelines-owning-memory)
    static char** s_ppArgv =
        new char* [2] { new char[8]{"orvalen"}, nullptr };  // NOLINT(cppcoreguidelines-owning-memory)
    s_pfnQtHandler = qInstallMessageHandler(FilterQtMessages);
    s_pApplication = new QApplication(*s_pArgc, s_ppArgv);  // NOLINT(cppcoreguidelines-owning-memory)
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
    if (!EnsureUiApplication() || done()) return;
    // A loop of its own that sleeps until events come, looking at done() after each and every
    // 20 ms; nested inside a running loop it works as a modal dialog's does.
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    timer.start();
    loop.exec();
}
