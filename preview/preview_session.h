// CPreviewSession: the preview window and the user-interface loop that runs it, behind an
// interface without Qt types, for the tools.
//
// The window lives on the thread that creates the session (the user-interface thread, normally
// main); Run starts the caller's work (building and running a graph) on a thread of its own and
// runs the window's event loop until the work returns. The work asks the session what the person
// at the window wants (quit, pause) and shows its state in the window's status line.
//
// Threads: Create, Run and the destructor on the user-interface thread; the rest on any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "preview/video_renderer.h"

class CPreviewWindow;

class CPreviewSession {
public:
    // Makes the process's application object when there is none yet, and the window (hidden
    // until Show). Without a display (and without QT_QPA_PLATFORM naming a
    // platform such as offscreen) returns null with *pError saying so.
    static std::unique_ptr<CPreviewSession> Create(const std::string& title, std::string* pError);
    ~CPreviewSession();
    CPreviewSession(const CPreviewSession&) = delete;
    CPreviewSession& operator=(const CPreviewSession&) = delete;

    // What the renderer presents to (the window).
    IFramePresenter* Presenter();
    // The renderer whose figures the status line shows (null: none); the session keeps a
    // reference until it is replaced or the session ends.
    void SetRenderer(CVideoRenderer* pRenderer);
    // Words added to the status line ("paused").
    void SetStateText(const std::string& text);
    // Called on the user-interface thread when p is pressed (empty: p does nothing). Returns once
    // the handler is in place, so that after SetPropertiesHandler({}) the old one is never called.
    void SetPropertiesHandler(std::function<void()> handler);
    // Runs fn on the user-interface thread and waits for it (at once when called on that thread).
    // Only while Run runs the loop, or on the user-interface thread.
    void CallOnUiThread(const std::function<void()>& fn);
    // Shows the window with its picture area at width x height (scaled down, aspect kept, to
    // fit the screen), once the picture's size is known.
    void Show(int width, int height);

    // The window was closed, or q or Escape pressed.
    bool QuitRequested() const { return m_bQuit.load(); }
    // Space presses not yet taken: true once for each.
    bool TakePauseToggle();

    // Runs the window's events until work (run on another thread) returns; then the window
    // closes. Returns work's result.
    int Run(const std::function<int()>& work);

    // For tests: the window, to read back what it shows.
    CPreviewWindow* WindowForTesting() { return m_pWindow.get(); }

private:
    CPreviewSession();
    void Post(std::function<void()> fn);

    std::unique_ptr<CPreviewWindow> m_pWindow;
    ComPtr<CVideoRenderer> m_pRenderer;  // user-interface thread only
    std::function<void()> m_propertiesHandler;
    std::atomic<bool> m_bQuit{false};
    std::atomic<int> m_nPauseToggles{0};
};

// Makes the process's application object on this thread if there is none (through platform/ui,
// which owns it, so that the preview and the property frame share it); false without a display
// (see CPreviewSession::Create), with *pError saying so.
bool EnsurePreviewApplication(std::string* pError);
