#include "preview/preview_session.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/ui/ui_app.h"
#include "preview/preview_window.h"

bool EnsurePreviewApplication(std::string* pError)
{
    if (QCoreApplication::instance() != nullptr) return true;
    // Qt ends the process when its platform cannot start; say so instead, before trying.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool bNamed = platform != nullptr && *platform != '\0';
    if (!bNamed && (display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
        *pError =
            "no display to show the preview on (DISPLAY and WAYLAND_DISPLAY are unset; "
            "QT_QPA_PLATFORM=offscreen draws without one)";
        return false;
    }
    if (EnsureUiApplication()) return true;
    *pError = "the user interface cannot start on this display";
    return false;
}

CPreviewSession::CPreviewSession() = default;

std::unique_ptr<CPreviewSession> CPreviewSession::Create(const std::string& title, std::string* pError)
{
    if (!EnsurePreviewApplication(pError)) return nullptr;
    std::unique_ptr<CPreviewSession> session(new CPreviewSession());
    session->m_pWindow = std::make_unique<CPreviewWindow>();
    session->m_pWindow->setWindowTitle(QString::fromStdString(title));
    CPreviewSession* pSession = session.get();
    CPreviewWindow::Actions actions;
    actions.onTogglePause = [pSession] { pSession->m_nPauseToggles.fetch_add(1); };
    actions.onProperties = [pSession] {
        if (pSession->m_propertiesHandler) pSession->m_propertiesHandler();
    };
    actions.onQuit = [pSession] { pSession->m_bQuit.store(true); };
    session->m_pWindow->SetActions(std::move(actions));
    return session;
}

CPreviewSession::~CPreviewSession()
{
    m_pWindow.reset();
    // Events posted for the window (its repaints) are dropped with it; whatever else is queued
    // runs now, while the objects it may name still exist.
    QCoreApplication::processEvents();
}

void CPreviewSession::Post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(m_pWindow.get(), std::move(fn), Qt::QueuedConnection);
}

IFramePresenter* CPreviewSession::Presenter()
{
    return m_pWindow.get();
}

void CPreviewSession::SetRenderer(CVideoRenderer* pRenderer)
{
    ComPtr<CVideoRenderer> renderer(pRenderer);
    Post([this, renderer] {
        m_pRenderer = renderer;
        if (renderer)
            m_pWindow->SetStatsSource([renderer] { return renderer->Stats(); });
        else
            m_pWindow->SetStatsSource({});
    });
}

void CPreviewSession::SetStateText(const std::string& text)
{
    Post([this, text] { m_pWindow->SetStateText(text); });
}

void CPreviewSession::SetPropertiesHandler(std::function<void()> handler)
{
    CallOnUiThread([this, &handler] { m_propertiesHandler = std::move(handler); });
}

void CPreviewSession::CallOnUiThread(const std::function<void()>& fn)
{
    if (QThread::currentThread() == m_pWindow->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(m_pWindow.get(), fn, Qt::BlockingQueuedConnection);
}

void CPreviewSession::Show(int width, int height)
{
    Post([this, width, height] {
        // The status line sits below the picture; the whole window fits in nine tenths of the
        // screen's free area.
        const int statusHeight = m_pWindow->height() - m_pWindow->PictureArea().height();
        QSize picture(std::max(width, 1), std::max(height, 1));
        if (const QScreen* pScreen = QGuiApplication::primaryScreen()) {
            const QSize room = pScreen->availableGeometry().size() * 9 / 10 - QSize(0, statusHeight);
            if (picture.width() > room.width() || picture.height() > room.height())
                picture.scale(room.expandedTo(QSize(1, 1)), Qt::KeepAspectRatio);
        }
        m_pWindow->resize(picture.width(), picture.height() + statusHeight);
        m_pWindow->show();
        if (QGuiApplication::platformName() != QStringLiteral("offscreen")) {
            m_pWindow->raise();
            m_pWindow->activateWindow();
        }
    });
}

bool CPreviewSession::TakePauseToggle()
{
    int n = m_nPauseToggles.load();
    while (n > 0)
        if (m_nPauseToggles.compare_exchange_weak(n, n - 1)) return true;
    return false;
}

int CPreviewSession::Run(const std::function<int()>& work)
{
    QEventLoop loop;
    std::atomic<bool> bDone{false};
    int result = 0;
    std::thread worker([&] {
        result = work();
        bDone.store(true);
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    if (!bDone.load()) loop.exec();
    worker.join();
    m_pWindow->hide();
    // Figures and frames queued for the window by the work run now, before it goes.
    QCoreApplication::processEvents();
    SetRenderer(nullptr);
    QCoreApplication::processEvents();
    return result;
}
