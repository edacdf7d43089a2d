// CPreviewWindow: the Qt widget the preview renderer shows its frames on.
//
// The newest presented frame is drawn scaled to the window's picture area with its aspect kept
// (black bars fill the rest); a status line along the bottom shows the frames shown, the late
// frames and the rate at which frames arrive from the mixer, as the stats source reports them.
// Keys: space, p and q/Escape call the actions given; f toggles full screen. Closing the window
// calls the quit action and closes it.
//
// Threads: PresentFrame and StreamEnded come from the renderer's presentation thread; they only
// swap the frame under m_csFrame and schedule a repaint on the window's thread. Everything else
// runs on the window's (user-interface) thread.
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "preview/video_renderer.h"

class CPreviewWindow final : public QWidget, public IFramePresenter {
public:
    struct Actions {
        std::function<void()> onTogglePause;  // space
        std::function<void()> onProperties;   // p
        std::function<void()> onQuit;         // q, Escape, closing the window
    };

    explicit CPreviewWindow(QWidget* pParent = nullptr);
    ~CPreviewWindow() override;

    void SetActions(Actions actions) { m_actions = std::move(actions); }
    // Where the status line reads its figures; called on the window's thread.
    void SetStatsSource(std::function<RendererStats()> source);
    // Extra words for the status line ("paused").
    void SetStateText(const std::string& text);

    // IFramePresenter, from the renderer's presentation thread.
    void PresentFrame(std::shared_ptr<const PreviewFrame> pFrame) override;
    void StreamEnded() override;

    // The area frames are drawn into (the window without the status line), and where the current
    // frame lands in it.
    QRect PictureArea() const;
    QRect PictureRect() const;
    // The frame drawn by the latest paint (null before the first), and how many frames have been
    // painted (each counted once, however often it is repainted).
    std::shared_ptr<const PreviewFrame> PaintedFrame() const;
    std::int64_t FramesPainted() const { return m_nPainted.load(); }
    bool StreamHasEnded() const { return m_bEnded.load(); }
    QString StatusText() const;

    // The largest rectangle of a w x h picture's aspect inside `area`, centred.
    static QRect FitKeepingAspect(const QRect& area, int w, int h);

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;

private:
    int StatusHeight() const;

    Actions m_actions;
    std::function<RendererStats()> m_statsSource;
    std::string m_strState;
    QTimer m_statusTimer;

    mutable std::mutex m_csFrame;
    std::shared_ptr<const PreviewFrame> m_pPending;  // newest presented frame; guarded by m_csFrame
    std::shared_ptr<const PreviewFrame> m_pPainted;  // the frame the last paint drew; window thread
    std::atomic<std::int64_t> m_nPainted{0};
    std::atomic<bool> m_bEnded{false};
    std::atomic<bool> m_bRepaintQueued{false};
};
