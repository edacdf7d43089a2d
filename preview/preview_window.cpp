#include "preview/preview_window.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>

CPreviewWindow::CPreviewWindow(QWidget* pParent) : QWidget(pParent)
{
    setWindowTitle(QStringLiteral("Orvalen preview"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // The status line's figures change without a new frame (late counts, a stalled mixer).
    m_statusTimer.setInterval(250);
    QObject::connect(&m_statusTimer, &QTimer::timeout, this, [this] { update(); });
    m_statusTimer.start();
}

CPreviewWindow::~CPreviewWindow() = default;

void CPreviewWindow::SetStatsSource(std::function<RendererStats()> source)
{
    m_statsSource = std::move(source);
    update();
}

void CPreviewWindow::SetStateText(const std::string& text)
{
    m_strState = text;
    update();
}

void CPreviewWindow::PresentFrame(std::shared_ptr<const PreviewFrame> pFrame)
{
    {
        std::lock_guard<std::mutex> lock(m_csFrame);
        m_pPending = std::move(pFrame);
    }
    // One queued repaint at a time: frames that come faster than the window paints replace
    // each other, and the presentation thread never waits for the window.
    if (!m_bRepaintQueued.exchange(true))
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_bRepaintQueued.store(false);
                repaint();
            },
            Qt::QueuedConnection);
}

void CPreviewWindow::StreamEnded()
{
    m_bEnded.store(true);
    QMetaObject::invokeMethod(
        this, [this] { update(); }, Qt::QueuedConnection);
}

int CPreviewWindow::StatusHeight() const
{
    return QFontMetrics(font()).height() + 6;
}

QRect CPreviewWindow::PictureArea() const
{
    return QRect(0, 0, width(), std::max(0, height() - StatusHeight()));
}

QRect CPreviewWindow::FitKeepingAspect(const QRect& area, int w, int h)
{
    if (w <= 0 || h <= 0 || area.isEmpty()) return QRect();
    // Whichever side limits: the picture is as wide as the area, or as tall.
    int fitW = area.width();
    int fitH = static_cast<int>((static_cast<long long>(fitW) * h + w / 2) / w);
    if (fitH > area.height()) {
        fitH = area.height();
        fitW = static_cast<int>((static_cast<long long>(fitH) * w + h / 2) / h);
    }
    return QRect(area.x() + (area.width() - fitW) / 2, area.y() + (area.height() - fitH) / 2, fitW, fitH);
}

QRect CPreviewWindow::PictureRect() const
{
    std::shared_ptr<const PreviewFrame> pFrame;
    {
        std::lock_guard<std::mutex> lock(m_csFrame);
        pFrame = m_pPending;
    }
    return pFrame ? FitKeepingAspect(PictureArea(), pFrame->nWidth, pFrame->nHeight) : QRect();
}

std::shared_ptr<const PreviewFrame> CPreviewWindow::PaintedFrame() const
{
    return m_pPainted;
}

QString CPreviewWindow::StatusText() const
{
    const RendererStats s = m_statsSource ? m_statsSource() : RendererStats{};
    QString text = QStringLiteral("shown %1   late %2   mixer %3 fps")
                       .arg(s.nShown)
                       .arg(s.nLate)
                       .arg(s.fReceiveRate, 0, 'f', 1);
    if (s.nDropped > 0) text += QStringLiteral("   dropped %1").arg(s.nDropped);
    if (!m_strState.empty()) text += QStringLiteral("   ") + QString::fromStdString(m_strState);
    if (m_bEnded.load()) text += QStringLiteral("   end of stream");
    return text;
}

void CPreviewWindow::paintEvent(QPaintEvent* /*pEvent*/)
{
    {
        std::lock_guard<std::mutex> lock(m_csFrame);
        if (m_pPending != m_pPainted) m_nPainted.fetch_add(1);  // a new frame, not a repaint
        m_pPainted = m_pPending;
    }
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QRect area = PictureArea();
    if (m_pPainted) {
        const PreviewFrame& f = *m_pPainted;
        // The frame's bytes are blue, green, red, X: QImage's RGB32 on a little-endian machine.
        const QImage image(f.pixels.data(), f.nWidth, f.nHeight, f.nWidth * 4, QImage::Format_RGB32);
        const QRect target = FitKeepingAspect(area, f.nWidth, f.nHeight);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, target.size() != image.size());
        painter.drawImage(target, image);
    }
    const QRect status(0, area.bottom() + 1, width(), height() - area.height());
    painter.fillRect(status, QColor(32, 32, 32));
    painter.setPen(QColor(230, 230, 230));
    painter.drawText(status.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, StatusText());
}

void CPreviewWindow::keyPressEvent(QKeyEvent* pEvent)
{
    switch (pEvent->key()) {
        case Qt::Key_Space:
            if (m_actions.onTogglePause) m_actions.onTogglePause();
            break;
        case Qt::Key_P:
            if (m_actions.onProperties) m_actions.onProperties();
            break;
        case Qt::Key_F:
            if (isFullScreen())
                showNormal();
            else
                showFullScreen();
            break;
        case Qt::Key_Q:
        case Qt::Key_Escape:
            close();
            break;
        default:
            QWidget::keyPressEvent(pEvent);
            return;
    }
    pEvent->accept();
}

void CPreviewWindow::closeEvent(QCloseEvent* pEvent)
{
    if (m_actions.onQuit) m_actions.onQuit();
    pEvent->accept();
}
