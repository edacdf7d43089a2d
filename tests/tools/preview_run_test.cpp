// orvalen-mix --preview run in this process under Qt's offscreen platform: the tool's own run
// (RunMix with a preview session), driven through the window as a person would, with keys and
// by closing it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/ui/ui_testing.h"
#include "platform/ui/windows.h"
#include "preview/preview_session.h"
#include "preview/preview_window.h"
#include "tests/io/media_test_util.h"
#include "tests/io/require_ffmpeg.h"
#include "tools/mix/mix.h"
#include "tools/mix/options.h"
#include "tools/mix/properties.h"
#include "ui/page_resources.h"

namespace {

using namespace std::chrono_literals;
using namespace orvalen_mix;

MixOptions PreviewOptions(const std::vector<const char*>& extra)
{
    std::vector<const char*> args{"orvalen-mix", "-q", "--preview", "-i",
                                  "test:solid=00C800:size=64x48:rate=30"};
    args.insert(args.end(), extra.begin(), extra.end());
    MixOptions o;
    std::string error;
    EXPECT_TRUE(ParseCommandLine(static_cast<int>(args.size()), args.data(), &o, &error)) << error;
    return o;
}

std::unique_ptr<CPreviewSession> MakeSession()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("ORVALEN_MODULE", ORVALEN_MODULE_PATH, 0);
    std::string error;
    auto session = CPreviewSession::Create("test", &error);
    EXPECT_TRUE(session) << error;
    return session;
}

// Runs fn on the window's thread and waits for it.
template <typename Fn>
void OnWindowThread(CPreviewWindow* pWindow, Fn fn)
{
    QMetaObject::invokeMethod(pWindow, fn, Qt::BlockingQueuedConnection);
}

void Press(CPreviewWindow* pWindow, int key)
{
    OnWindowThread(pWindow, [pWindow, key] {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(pWindow, &press);
    });
}

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Closing the window ends the run as an interrupt would, with the file finalised: it plays, and
// holds the frames mixed until then, in the picture the window showed; the exit code is 0.
TEST(PreviewRun, ClosingTheWindowFinalisesTheOutputFile)
{
    REQUIRE_FFMPEG();
    orvalen_test::TempDir dir;
    const std::string out = dir / "out.avi";
    // Closed long before the duration asked for: a short file is what the person wanted.
    const MixOptions o = PreviewOptions({"-o", out.c_str(), "--duration", "600"});
    auto session = MakeSession();
    ASSERT_TRUE(session);
    CPreviewWindow* pWindow = session->WindowForTesting();
    std::thread person([&] {
        EXPECT_TRUE(WaitFor([&] { return pWindow->FramesPainted() >= 15; }));
        OnWindowThread(pWindow, [pWindow] {
            const QImage image = pWindow->grab().toImage();
            const QRgb centre = image.pixel(pWindow->PictureRect().center());
            EXPECT_EQ(qRgb(0, 0xC8, 0), centre);
            pWindow->close();
        });
    });
    const int exitCode = session->Run([&] { return RunMix(o, session.get()); });
    person.join();
    EXPECT_EQ(kExitOk, exitCode);
    auto info = orvalen_test::ProbeVideo(out);
    EXPECT_EQ("64", info["width"]);
    EXPECT_GE(std::atoi(info["nb_read_frames"].c_str()), 10);
    const std::vector<std::uint8_t> all = orvalen_test::DecodeWithFFmpeg(out, "bgr24");
    constexpr std::size_t kFrame = 64 * 48 * 3;
    ASSERT_GE(all.size(), 10 * kFrame);
    const std::uint8_t* p = &all[all.size() - kFrame + (40 * 64 + 32) * 3];  // last frame, below the logo
    EXPECT_EQ(0, p[0]);
    EXPECT_EQ(0xC8, p[1]);
    EXPECT_EQ(0, p[2]);
}

// Space pauses the graph (nothing new is shown, the status line says so) and resumes it; q
// stops the run. Without -o nothing is written.
TEST(PreviewRun, SpacePausesAndResumesAndQStops)
{
    orvalen_test::TempDir dir;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());  // where the default output would go
    const MixOptions o = PreviewOptions({});
    auto session = MakeSession();
    ASSERT_TRUE(session);
    CPreviewWindow* pWindow = session->WindowForTesting();
    std::thread person([&] {
        EXPECT_TRUE(WaitFor([&] { return pWindow->FramesPainted() >= 5; }));
        Press(pWindow, Qt::Key_Space);
        QString status;
        EXPECT_TRUE(WaitFor([&] {
            OnWindowThread(pWindow, [&] { status = pWindow->StatusText(); });
            return status.contains("paused");
        })) << status.toStdString();
        std::this_thread::sleep_for(200ms);  // a frame already on its way may still come
        const std::int64_t paused = pWindow->FramesPainted();
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(paused, pWindow->FramesPainted()) << "frames shown while paused";
        Press(pWindow, Qt::Key_Space);
        EXPECT_TRUE(WaitFor([&] { return pWindow->FramesPainted() >= paused + 5; })) << "not resumed";
        Press(pWindow, Qt::Key_Q);
    });
    const int exitCode = session->Run([&] { return RunMix(o, session.get()); });
    person.join();
    EXPECT_EQ(kExitOk, exitCode);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a preview without -o wrote a file";
    std::filesystem::current_path(before);
}

// The tool as a program: a preview and its file; and without a display, one sentence.
TEST(PreviewRun, TheToolShowsAndWritesOrSaysThereIsNoDisplay)
{
    REQUIRE_FFMPEG();
    orvalen_test::TempDir dir;
    const std::string mix =
        std::string(ORVALEN_MIX_PATH) + " --preview --allow-drops -i test:ball:size=96x64 --frames 12";
    std::string err;
    // The window shows the frames the file gets, and Qt's note of a missing XDG_RUNTIME_DIR (no
    // fault of the run) is not passed on.
    EXPECT_EQ(0, orvalen_test::Run("env -u XDG_RUNTIME_DIR QT_QPA_PLATFORM=offscreen " + mix + " -o " +
                                       orvalen_test::Quote(dir / "a.avi") + " 2>&1",
                                   &err))
        << err;
    EXPECT_EQ("12", orvalen_test::ProbeVideo(dir / "a.avi")["nb_read_frames"]);
    EXPECT_NE(std::string::npos, err.find("wrote 12 frames")) << err;
    EXPECT_NE(std::string::npos, err.find("preview: 12 frames shown")) << err;
    EXPECT_EQ(std::string::npos, err.find("XDG_RUNTIME_DIR")) << err;

    EXPECT_EQ(1, orvalen_test::Run("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + mix + " -o " +
                                       orvalen_test::Quote(dir / "b.avi") + " 2>&1",
                                   &err));
    EXPECT_EQ(0u, err.find("orvalen-mix: --preview: no display")) << err;
    EXPECT_EQ(err.size() - 1, err.find('\n')) << "one line: " << err;
    EXPECT_EQ(std::string::npos, err.find("0x")) << "a plain sentence, no error code: " << err;
    EXPECT_FALSE(std::filesystem::exists(dir / "b.avi"));
}

// p opens the mixer's property frame beside the window; a slider moved there changes the next
// frames, in the window and in the file.
TEST(PreviewRun, ASliderOnThePageChangesTheWindowAndTheFile)
{
    REQUIRE_FFMPEG();
    orvalen_test::TempDir dir;
    const std::string out = dir / "out.avi";
    const MixOptions o = PreviewOptions({"-o", out.c_str()});
    auto session = MakeSession();
    ASSERT_TRUE(session);
    CPreviewWindow* pWindow = session->WindowForTesting();
    auto centreGreen = [pWindow] {
        int green = -1;
        OnWindowThread(pWindow, [&] {
            const QImage image = pWindow->grab().toImage();
            green = qGreen(image.pixel(pWindow->PictureRect().center()));
        });
        return green;
    };
    std::thread person([&] {
        EXPECT_TRUE(WaitFor([&] { return pWindow->FramesPainted() >= 5; }));
        EXPECT_EQ(0xC8, centreGreen());
        Press(pWindow, Qt::Key_P);
        HWND hPage = nullptr;
        EXPECT_TRUE(WaitFor([&] {
            OnWindowThread(pWindow, [&] { hPage = MixerPageDialogForTesting(); });
            return hPage != nullptr;
        })) << "no property frame";
        Press(pWindow, Qt::Key_P);  // a second p leaves the open frame as it is
        OnWindowThread(pWindow, [&] {
            EXPECT_EQ(hPage, MixerPageDialogForTesting());
            KeyForTesting(GetDlgItem(hPage, IDC_ALPHA_SLIDER), VK_PRIOR);  // opacity 1.0 -> 0.8
        });
        EXPECT_TRUE(WaitFor([&] { return centreGreen() == 160; })) << "the window shows " << centreGreen();
        const std::int64_t painted = pWindow->FramesPainted();
        EXPECT_TRUE(WaitFor([&] { return pWindow->FramesPainted() >= painted + 5; }));
        OnWindowThread(pWindow, [pWindow] { pWindow->close(); });
    });
    const int exitCode = session->Run([&] { return RunMix(o, session.get()); });
    person.join();
    EXPECT_EQ(kExitOk, exitCode);
    const std::vector<std::uint8_t> all = orvalen_test::DecodeWithFFmpeg(out, "bgr24");
    constexpr std::size_t kFrame = 64 * 48 * 3;
    ASSERT_GE(all.size(), 10 * kFrame);
    auto green = [&](std::size_t f) { return int{all[f * kFrame + (40 * 64 + 32) * 3 + 1]}; };
    EXPECT_EQ(0xC8, green(0));
    EXPECT_EQ(160, green(all.size() / kFrame - 1)) << "the page's change is in the file";
}

}  // namespace
