// The preview renderer and its window under Qt's offscreen platform: a real graph (a source
// pushing chosen frames at chosen times -> CVideoRenderer -> CPreviewWindow), pictures read back
// from the widget.
#include "preview/preview_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "formats/pixel_formats.h"
#include "io/video_format.h"
#include "preview/preview_session.h"
#include "preview/video_renderer.h"
#include "tests/filter/filter_test_support.h"

namespace {

using namespace std::chrono_literals;
using orvtest::CTestSource;

constexpr int kW = 64, kH = 48;

struct Bgr {
    int b, g, r;
};
// Quadrant colours that every format keeps exactly (RGB565 keeps 5/6/5 bits) or nearly (YUY2).
constexpr Bgr kTopLeft{0, 0, 0xF8}, kTopRight{0, 0xFC, 0}, kBottomLeft{0xF8, 0, 0},
    kBottomRight{0xF8, 0xFC, 0xF8};

Bgr QuadrantColour(int x, int y, int w, int h)
{
    const bool right = x >= w / 2, bottom = y >= h / 2;
    return bottom ? (right ? kBottomRight : kBottomLeft) : (right ? kTopRight : kTopLeft);
}

// One frame of the format with the four quadrants, rows in the format's own order; `shade`
// darkens the whole picture so that frames can be told apart.
std::vector<BYTE> QuadrantFrame(const VideoFormat& vf, int shade)
{
    std::vector<BYTE> bgrx(static_cast<std::size_t>(vf.nWidth) * vf.nHeight * 4);
    for (int y = 0; y < vf.nHeight; ++y) {
        // Bottom-up formats store the bottom row first.
        const int row = IsBottomUp(vf) ? vf.nHeight - 1 - y : y;
        for (int x = 0; x < vf.nWidth; ++x) {
            const Bgr c = QuadrantColour(x, y, vf.nWidth, vf.nHeight);
            BYTE* p = &bgrx[(static_cast<std::size_t>(row) * vf.nWidth + x) * 4];
            p[0] = static_cast<BYTE>(std::max(0, c.b - shade));
            p[1] = static_cast<BYTE>(std::max(0, c.g - shade));
            p[2] = static_cast<BYTE>(std::max(0, c.r - shade));
            p[3] = 255;
        }
    }
    const PixelFormat* pFormat = FindPixelFormat(SubtypeOf(vf.format));
    std::vector<BYTE> out(PackedFrameBytes(vf));
    pFormat->pfnFromBgrx(bgrx.data(), vf.nWidth * 4, vf.nWidth, vf.nHeight, out.data(),
                         static_cast<LONG>(PackedStride(vf)));
    return out;
}

void Pump()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Pumps the window's events until pred holds; false after the time-out.
template <typename Pred>
bool PumpUntil(Pred pred, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Pump();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class PreviewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        std::string error;
        ASSERT_TRUE(EnsurePreviewApplication(&error)) << error;
    }

    // Builds source -> renderer for the format, the window sized to show the picture 1:1.
    void Build(const VideoFormat& vf)
    {
        m_vf = vf;
        CMediaType mt;
        ASSERT_EQ(S_OK, MediaTypeFromVideoFormat(vf, &mt));
        m_source = ComPtr<CTestSource>(new CTestSource(mt));
        m_renderer = CVideoRenderer::Create(&m_window);
        ASSERT_TRUE(m_renderer);
        ASSERT_EQ(S_OK, m_graph->AddFilter(m_source.Get(), L"source"));
        ASSERT_EQ(S_OK, m_graph->AddFilter(m_renderer.Get(), L"preview"));
        ASSERT_EQ(S_OK, m_graph->Connect(m_source->Pin(), m_renderer->GetPin(0)));
        ComPtr<CVideoRenderer> renderer = m_renderer;
        m_window.SetStatsSource([renderer] { return renderer->Stats(); });
        m_window.resize(vf.nWidth, vf.nHeight + StatusHeight());
        m_window.show();
        Pump();
    }

    int StatusHeight() { return m_window.height() - m_window.PictureArea().height(); }

    // Stream time now, on the graph's clock against the renderer's last Run.
    REFERENCE_TIME StreamNow()
    {
        CRefTime now;
        EXPECT_EQ(S_OK, m_renderer->StreamTime(now));
        return now;
    }

    void Run() { ASSERT_EQ(S_OK, m_graph->Run()); }

    // Pushes a frame and waits until the window has painted it.
    std::shared_ptr<const PreviewFrame> PushAndPaint(int shade, REFERENCE_TIME tStart)
    {
        const std::int64_t painted = m_window.FramesPainted();
        EXPECT_EQ(S_OK, m_source->Pin()->Push(QuadrantFrame(m_vf, shade), tStart));
        EXPECT_TRUE(PumpUntil([&] {
            return m_window.FramesPainted() > painted && m_window.PaintedFrame() &&
                   m_window.PaintedFrame()->rtStart == tStart;
        }));
        return m_window.PaintedFrame();
    }

    void TearDown() override
    {
        (void)m_graph->Stop();
        m_window.hide();
        Pump();
    }

    CPreviewWindow m_window;
    ComPtr<CFilterGraph> m_graph = CFilterGraph::Create();
    ComPtr<CTestSource> m_source;
    ComPtr<CVideoRenderer> m_renderer;
    VideoFormat m_vf;
};

QImage Grab(CPreviewWindow& w)
{
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Expects the picture at `rect` of the window image to show the quadrants (sampled away from
// their borders, where scaling blends neighbours), darkened by shade, to within tolerance.
void ExpectQuadrants(const QImage& image, const QRect& rect, int shade, int tolerance, const char* what)
{
    int failures = 0;
    for (int qy = 0; qy < 2; ++qy) {
        for (int qx = 0; qx < 2; ++qx) {
            // The middle of each quadrant, and a point near its outer corner.
            for (const double f : {0.25, 0.06}) {
                const double fx = qx == 0 ? f : 1.0 - f, fy = qy == 0 ? f : 1.0 - f;
                const int x = rect.x() + static_cast<int>(fx * rect.width());
                const int y = rect.y() + static_cast<int>(fy * rect.height());
                const QRgb px = image.pixel(x, y);
                const Bgr want = QuadrantColour(qx, qy, 2, 2);
                const int wb = std::max(0, want.b - shade), wg = std::max(0, want.g - shade),
                          wr = std::max(0, want.r - shade);
                if (std::abs(qBlue(px) - wb) > tolerance || std::abs(qGreen(px) - wg) > tolerance ||
                    std::abs(qRed(px) - wr) > tolerance) {
                    if (++failures < 4)
                        ADD_FAILURE()
                            << what << ": pixel " << x << "," << y << " is " << qRed(px) << "," << qGreen(px)
                            << "," << qBlue(px) << " (RGB), expected " << wr << "," << wg << "," << wb;
                }
            }
        }
    }
}

struct FormatCase {
    const char* name;
    PixelLayout layout;
    bool bTopDown;
    int tolerance;  // YUY2 passes through BT.601 and back
};

class PreviewFormats : public PreviewTest, public ::testing::WithParamInterface<FormatCase> {};

// Frames of each of the mixer's output formats reach the window in order, upright, with their
// pixels, one window pixel per picture pixel.
TEST_P(PreviewFormats, FramesArriveInOrderWithTheirPixels)
{
    const FormatCase c = GetParam();
    Build(VideoFormat{c.layout, kW, kH, c.bTopDown, UNITS / 25});
    Run();
    std::int64_t lastSequence = -1;
    for (int i = 0; i < 4; ++i) {
        const auto painted = PushAndPaint(i * 40, i * (UNITS / 25));
        ASSERT_TRUE(painted);
        EXPECT_GT(painted->nSequence, lastSequence);
        lastSequence = painted->nSequence;
        const QRect rect = m_window.PictureRect();
        EXPECT_EQ(QRect(0, 0, kW, kH), rect);
        ExpectQuadrants(Grab(m_window), rect, i * 40, c.tolerance, c.name);
    }
    EXPECT_EQ(4, m_renderer->Stats().nShown);
    EXPECT_EQ(0, m_renderer->Stats().nDropped);
}

INSTANTIATE_TEST_SUITE_P(EachOutputFormat, PreviewFormats,
                         ::testing::Values(FormatCase{"rgb32", PixelLayout::Rgb32, false, 0},
                                           FormatCase{"rgb32_topdown", PixelLayout::Rgb32, true, 0},
                                           FormatCase{"rgb24", PixelLayout::Rgb24, false, 0},
                                           FormatCase{"rgb565", PixelLayout::Rgb565, false, 0},
                                           FormatCase{"yuy2", PixelLayout::Yuy2, true, 3}),
                         [](const auto& p) { return std::string(p.param.name); });

// A window of another shape shows the whole picture at its own aspect, centred, with black bars.
TEST_F(PreviewTest, AScaledWindowKeepsTheAspect)
{
    Build(VideoFormat{PixelLayout::Rgb32, kW, kH, false, UNITS / 25});
    Run();
    struct Case {
        int w, h;
        QRect expected;
    } cases[] = {
        {256, 96, QRect(64, 0, 128, 96)},    // wide: bars left and right
        {100, 300, QRect(0, 112, 100, 75)},  // tall: bars above and below
        {128, 96, QRect(0, 0, 128, 96)},     // twice the size: no bars
    };
    int shade = 0;
    for (const Case& c : cases) {
        m_window.resize(c.w, c.h + StatusHeight());
        ASSERT_TRUE(PumpUntil([&] { return m_window.PictureArea().size() == QSize(c.w, c.h); }));
        PushAndPaint(shade, shade * 10000);
        const QRect rect = m_window.PictureRect();
        EXPECT_EQ(c.expected, rect) << c.w << "x" << c.h;
        const QImage image = Grab(m_window);
        ExpectQuadrants(image, rect, shade, 8, "scaled");
        // Outside the picture, black.
        for (const QPoint p :
             {QPoint(rect.left() - 2, rect.center().y()), QPoint(rect.right() + 2, rect.center().y()),
              QPoint(rect.center().x(), rect.top() - 2), QPoint(rect.center().x(), rect.bottom() + 2)})
            if (m_window.PictureArea().contains(p)) {
                EXPECT_EQ(qRgb(0, 0, 0), image.pixel(p)) << p.x() << "," << p.y();
            }
        shade += 10;
    }
}

// Frames whose time has passed are shown at once and counted late.
TEST_F(PreviewTest, LateFramesAreShownAndCounted)
{
    Build(VideoFormat{PixelLayout::Rgb32, kW, kH, false, UNITS / 25});
    Run();
    std::this_thread::sleep_for(400ms);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(PushAndPaint(i * 30, i * (UNITS / 25)));  // 0, 40, 80 ms
    const RendererStats s = m_renderer->Stats();
    EXPECT_EQ(3, s.nShown);
    EXPECT_EQ(3, s.nLate);
    EXPECT_NE(-1, m_window.StatusText().indexOf("late 3")) << m_window.StatusText().toStdString();
}

// An early frame waits for its time on the graph's clock, and is then on time. (One frame a
// second, so that a busy machine waking the renderer late still counts as on time.)
TEST_F(PreviewTest, AnEarlyFrameWaitsForItsTime)
{
    Build(VideoFormat{PixelLayout::Rgb32, kW, kH, false, UNITS});
    Run();
    const REFERENCE_TIME due = StreamNow() + UNITS / 2;  // half a second ahead
    ASSERT_EQ(S_OK, m_source->Pin()->Push(QuadrantFrame(m_vf, 100), due));
    ASSERT_TRUE(
        PumpUntil([&] { return m_window.PaintedFrame() && m_window.PaintedFrame()->rtStart == due; }));
    EXPECT_GE(StreamNow(), due) << "shown before its time";
    const RendererStats s = m_renderer->Stats();
    EXPECT_EQ(1, s.nShown);
    EXPECT_EQ(0, s.nLate);
}

// However far ahead frames are, the streaming thread is not held longer than a frame interval a
// frame: a full queue gives up its oldest frame.
TEST_F(PreviewTest, AFullQueueDropsItsOldestFrameRatherThanWaiting)
{
    Build(VideoFormat{PixelLayout::Rgb32, kW, kH, false, UNITS / 25});
    Run();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(S_OK, m_source->Pin()->Push(QuadrantFrame(m_vf, 0), 30 * UNITS + i * (UNITS / 25)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "held until the frames were due";
    const RendererStats s = m_renderer->Stats();
    EXPECT_EQ(5, s.nReceived);
    EXPECT_EQ(static_cast<std::int64_t>(5 - CVideoRenderer::kQueueDepth), s.nDropped);
    EXPECT_EQ(0, s.nShown);
}

// End of stream completes the graph once the frames before it are shown; the status line says so.
TEST_F(PreviewTest, EndOfStreamCompletesAfterTheLastFrame)
{
    Build(VideoFormat{PixelLayout::Rgb32, kW, kH, false, UNITS / 25});
    Run();
    const REFERENCE_TIME due = StreamNow() + UNITS / 4;
    ASSERT_EQ(S_OK, m_source->Pin()->Push(QuadrantFrame(m_vf, 0), due));
    ASSERT_EQ(S_OK, m_source->Pin()->DeliverEndOfStream());
    EXPECT_EQ(0, m_renderer->Stats().nShown);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // Nothing completes before the frame has been shown.
    ASSERT_TRUE(PumpUntil([&] { return m_window.StreamHasEnded(); }));
    EXPECT_EQ(1, m_renderer->Stats().nShown);
    EXPECT_GE(StreamNow(), due);
    ASSERT_EQ(S_OK, m_graph->GetEvent(&code, &p1, &p2, 5000));
    EXPECT_EQ(EC_COMPLETE, code);
    EXPECT_EQ(VFW_E_SAMPLE_REJECTED_EOS, m_source->Pin()->Push(QuadrantFrame(m_vf, 0), due + 1));
    Pump();
    EXPECT_NE(-1, m_window.StatusText().indexOf("end of stream"));
}

// Pausing holds frames back; running again shows them against the new start.
TEST_F(PreviewTest, PausedFramesWaitForRun)
{
    Build(VideoFormat{PixelLayout::Rgb32, kW, kH, false, UNITS / 25});
    Run();
    ASSERT_TRUE(PushAndPaint(0, 0));
    ASSERT_EQ(S_OK, m_graph->Pause());
    ASSERT_EQ(S_OK, m_source->Pin()->Push(QuadrantFrame(m_vf, 50), UNITS / 25));
    for (int i = 0; i < 20; ++i) {
        Pump();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(1, m_renderer->Stats().nShown) << "shown while paused";
    Run();
    ASSERT_TRUE(PumpUntil([&] { return m_renderer->Stats().nShown == 2; }));
}

// A minimised window holds nothing up: frames are still taken and counted as they come due, and
// the window shows the newest again when it is restored.
TEST_F(PreviewTest, AMinimisedWindowKeepsTakingFrames)
{
    Build(VideoFormat{PixelLayout::Rgb32, kW, kH, false, UNITS / 25});
    Run();
    ASSERT_TRUE(PushAndPaint(0, 0));
    m_window.showMinimized();
    Pump();
    for (int i = 1; i <= 6; ++i) {
        ASSERT_EQ(S_OK, m_source->Pin()->Push(QuadrantFrame(m_vf, i * 20), i * (UNITS / 25)));
        ASSERT_TRUE(PumpUntil([&] { return m_renderer->Stats().nShown == i + 1; }));
    }
    EXPECT_EQ(0, m_renderer->Stats().nDropped);
    m_window.showNormal();
    ASSERT_TRUE(PumpUntil(
        [&] { return m_window.PaintedFrame() && m_window.PaintedFrame()->rtStart == 6 * (UNITS / 25); }));
    ExpectQuadrants(Grab(m_window), m_window.PictureRect(), 6 * 20, 0, "restored");
}

// The keys and the close button reach the session's owner.
TEST(PreviewSession, KeysAndClosingAreReported)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string error;
    auto session = CPreviewSession::Create("test", &error);
    ASSERT_TRUE(session) << error;
    CPreviewWindow* pWindow = session->WindowForTesting();
    int properties = 0;
    session->SetPropertiesHandler([&] { ++properties; });
    session->Show(64, 48);
    const int result = session->Run([&] {
        auto key = [&](int k) {
            QMetaObject::invokeMethod(pWindow, [pWindow, k] {
                QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
                QApplication::sendEvent(pWindow, &press);
            });
        };
        key(Qt::Key_Space);
        key(Qt::Key_Space);
        key(Qt::Key_P);
        key(Qt::Key_F);
        while (!session->TakePauseToggle()) std::this_thread::sleep_for(1ms);
        while (!session->TakePauseToggle()) std::this_thread::sleep_for(1ms);
        EXPECT_FALSE(session->TakePauseToggle());
        EXPECT_FALSE(session->QuitRequested());
        // f went to full screen; a second f comes back.
        bool bFull = false;
        QMetaObject::invokeMethod(
            pWindow, [&] { bFull = pWindow->isFullScreen(); }, Qt::BlockingQueuedConnection);
        EXPECT_TRUE(bFull);
        key(Qt::Key_F);
        QMetaObject::invokeMethod(
            pWindow, [&] { bFull = pWindow->isFullScreen(); }, Qt::BlockingQueuedConnection);
        EXPECT_FALSE(bFull);
        key(Qt::Key_Q);
        while (!session->QuitRequested()) std::this_thread::sleep_for(1ms);
        return 7;
    });
    EXPECT_EQ(7, result);
    EXPECT_EQ(1, properties);
}

}  // namespace
