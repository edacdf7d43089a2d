// The control port: its address and token rules, the server with several clients, and a running
// tool steered by two clients at once. Every socket is on 127.0.0.1 and every wait is bounded.
#include "tools/mix/control_port.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/io/media_test_util.h"
#include "tests/tools/child_process.h"

namespace {

using namespace orvalen_mix;
using namespace std::chrono_literals;

TEST(ControlPort, EndpointsParse)
{
    struct Case {
        const char* text;
        bool bGood;
        const char* address;
        int port;
    };
    const Case cases[] = {
        {"9000", true, "127.0.0.1", 9000},
        {"0.0.0.0:80", true, "0.0.0.0", 80},
        {"[::1]:7", true, "::1", 7},
        {"127.0.0.2:0", true, "127.0.0.2", 0},
        {"65536", false, "", 0},
        {"-1", false, "", 0},
        {"", false, "", 0},
        {"localhost:90", false, "", 0},
        {"[::1]", false, "", 0},
        {"1.2.3.4:", false, "", 0},
        {"12ab", false, "", 0},
    };
    for (const Case& c : cases) {
        ControlEndpoint ep;
        std::string error;
        ASSERT_EQ(c.bGood, ParseControlEndpoint(c.text, &ep, &error)) << c.text << ": " << error;
        if (!c.bGood) {
            EXPECT_EQ(0u, error.find("--control-port")) << error;
            continue;
        }
        EXPECT_EQ(c.address, ep.address) << c.text;
        EXPECT_EQ(c.port, ep.port) << c.text;
    }
    EXPECT_TRUE(IsLoopbackAddress("127.0.0.1"));
    EXPECT_TRUE(IsLoopbackAddress("127.8.9.1"));
    EXPECT_TRUE(IsLoopbackAddress("::1"));
    EXPECT_FALSE(IsLoopbackAddress("0.0.0.0"));
    EXPECT_FALSE(IsLoopbackAddress("::"));
    EXPECT_FALSE(IsLoopbackAddress("10.0.0.1"));
}

TEST(ControlPort, TokensCompareWhole)
{
    EXPECT_TRUE(TokensEqual("s3cret", "s3cret"));
    EXPECT_FALSE(TokensEqual("s3cret", "s3cre"));
    EXPECT_FALSE(TokensEqual("s3cre", "s3cret"));
    EXPECT_FALSE(TokensEqual("s3cret", "S3cret"));
    EXPECT_FALSE(TokensEqual("", "x"));
    EXPECT_FALSE(TokensEqual(std::string("a\0b", 3), "a"));
}

// A client on 127.0.0.1 with a bounded wait for each answer line.
class CClient {
public:
    explicit CClient(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~CClient()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool Connected() const { return m_fd >= 0; }
    bool Send(const std::string& text)
    {
        return ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // The next line, or "(closed)" / "(no answer)".
    std::string Line(std::chrono::milliseconds timeout = 10s)
    {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto nl = m_pending.find('\n'); nl != std::string::npos) {
                std::string line = m_pending.substr(0, nl);
                m_pending.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "(no answer)";
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[1024];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) return "(closed)";
            m_pending.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int m_fd = -1;
    std::string m_pending;
};

TEST(ControlPort, ClientsAreAnsweredLineByLineAndApart)
{
    std::mutex mx;
    std::vector<std::string> seen;
    CControlServer server(
        [&](const std::string& line) {
            std::lock_guard lock(mx);
            seen.push_back(line);
            return line.empty() ? std::string() : "ok " + line;
        },
        nullptr, std::nullopt);
    std::string error;
    ASSERT_TRUE(server.Listen({"127.0.0.1", 0}, &error)) << error;
    ASSERT_GT(server.Port(), 0);
    server.Start();
    CClient a(server.Port()), b(server.Port());
    ASSERT_TRUE(a.Connected() && b.Connected());
    // Lines cut anywhere, a CRLF line end, and a blank line that gets no answer.
    ASSERT_TRUE(a.Send("one\r\ntw"));
    ASSERT_TRUE(b.Send("three\n\n"));
    EXPECT_EQ("ok three", b.Line());
    ASSERT_TRUE(a.Send("o\n"));
    EXPECT_EQ("ok one", a.Line());
    EXPECT_EQ("ok two", a.Line());
    // A line past the limit is refused and skipped up to its end; the client stays connected.
    ASSERT_TRUE(b.Send(std::string(CControlServer::kMaxLine + 10, 'x') + "\nfour\n"));
    EXPECT_EQ(0u, b.Line().find("error: a command line is longer than"));
    EXPECT_EQ("ok four", b.Line());
    server.Stop();
    EXPECT_EQ(4, server.Answered());
}

TEST(ControlPort, ATokenIsAskedFirstAndAWrongOneIsRefusedAndLogged)
{
    std::vector<std::string> logged;
    CControlServer server([](const std::string& line) { return "ok " + line; },
                          [&](const std::string& s) { logged.push_back(s); }, std::string("tok-42"));
    std::string error;
    ASSERT_TRUE(server.Listen({"127.0.0.1", 0}, &error)) << error;
    server.Start();
    CClient good(server.Port()), bad(server.Port());
    ASSERT_TRUE(good.Send("tok-42\nstatus\n"));
    EXPECT_EQ("ok", good.Line());
    EXPECT_EQ("ok status", good.Line());
    ASSERT_TRUE(bad.Send("tok-4\nstatus\n"));
    EXPECT_EQ("error: the first line must be the control token", bad.Line());
    EXPECT_EQ("(closed)", bad.Line());
    server.Stop();
    ASSERT_EQ(1u, logged.size());
    EXPECT_NE(std::string::npos, logged[0].find("refused 127.0.0.1:"));
    // The token is never said.
    EXPECT_EQ(std::string::npos, logged[0].find("tok-4"));
}

TEST(ControlPort, AnAddressBeyondThisMachineNeedsAToken)
{
    CControlServer server([](const std::string&) { return std::string("ok"); }, nullptr, std::nullopt);
    std::string error;
    EXPECT_FALSE(server.Listen({"0.0.0.0", 0}, &error));
    EXPECT_NE(std::string::npos, error.find("--control-token")) << error;
}

// ---------------------------------------------------------------------------------------------
// The tool itself: a live mix into raw frames, steered by two clients at once.

constexpr int kW = 64, kH = 64;
constexpr std::size_t kFrameBytes = std::size_t{kW} * kH * 4;

// The blue and red of a bottom-up BGRX frame's middle pixel near the bottom (the logo is at the top).
std::array<int, 2> BlueRed(const std::vector<std::uint8_t>& f)
{
    const std::uint8_t* p = f.data() + (kW * 4 * 4) + (kW / 2) * 4;
    return {p[0], p[2]};
}

TEST(ControlPortRun, TwoClientsSteerALiveMixAtOnce)
{
    orvalen_test::CChildProcess mix({ORVALEN_MIX_PATH, "-q", "--control-port", "0", "-i",
                                     "test:solid=000000:size=64x64:rate=30", "--duration", "60", "-o", "-"});
    ASSERT_TRUE(mix.Started());
    std::string line;
    ASSERT_TRUE(mix.ReadErrorLine(&line, 20s));
    const auto colon = line.rfind(':');
    ASSERT_EQ(0u, line.find("orvalen-mix: control port listening on 127.0.0.1:")) << line;
    const int port = std::stoi(line.substr(colon + 1));

    std::vector<std::uint8_t> frame(kFrameBytes);
    std::vector<std::array<int, 2>> colours;
    // A few frames of the black input first, before any command.
    for (int k = 0; k < 5; ++k) {
        ASSERT_TRUE(mix.ReadOutput(frame.data(), frame.size(), 20s));
        colours.push_back(BlueRed(frame));
    }
    std::atomic<bool> bReading{true};
    // Frames are read all along, so that the tool is never held up by a full pipe.
    std::thread reader([&] {
        while (bReading.load() && mix.ReadOutput(frame.data(), frame.size(), 20s))
            colours.push_back(BlueRed(frame));
    });
    CClient a(port), b(port);
    ASSERT_TRUE(a.Connected() && b.Connected());
    // Each client sets its own colour channel many times over, both at once; the last values win.
    std::thread ta([&] {
        for (int v = 0; v <= 0x80; v += 0x10) {
            char cmd[64];
            std::snprintf(cmd, sizeof cmd, "background %02X0000\n", v);
            (void)a.Send(cmd);
        }
    });
    std::thread tb([&] {
        for (int k = 0; k < 9; ++k) (void)b.Send("get layer 0\nlayer 0 alpha=1\n");
    });
    ta.join();
    tb.join();
    int nOkA = 0, nOkB = 0;
    for (int k = 0; k < 9; ++k) nOkA += a.Line() == "ok";
    for (int k = 0; k < 9; ++k) {
        nOkB += b.Line().rfind("ok scale=1,1 ", 0) == 0;
        nOkB += b.Line() == "ok";
    }
    EXPECT_EQ(9, nOkA);
    EXPECT_EQ(18, nOkB);
    // The input is black and opaque: the background shows only once the layer is hidden.
    ASSERT_TRUE(b.Send("visible 0 0\n"));
    EXPECT_EQ("ok", b.Line());
    ASSERT_TRUE(a.Send("status\n"));
    const std::string status = a.Line();
    EXPECT_EQ(0u, status.find("ok frames=")) << status;
    ASSERT_TRUE(b.Send("list inputs\n"));
    EXPECT_EQ("ok input 0 (test:solid=000000:size=64x64:rate=30) rgb32 64x64 bottom-up 30 fps playing",
              b.Line());
    std::this_thread::sleep_for(1500ms);
    mix.Signal(SIGINT);
    EXPECT_EQ(130, mix.Wait(20s));
    bReading.store(false);
    reader.join();

    // frames= counts what was written when asked: a positive number not beyond the frames read.
    const long long nAtStatus = std::stoll(status.substr(10, status.find(' ', 10) - 10));
    EXPECT_GT(nAtStatus, 0);
    EXPECT_LE(nAtStatus, static_cast<long long>(colours.size()));
    // The last frames show the last background, red 0x80 without blue; before the layer was
    // hidden the frames were black.
    ASSERT_GT(colours.size(), 20u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ((std::array<int, 2>{0, 0}), colours[i]) << "frame " << i;
    for (std::size_t i = colours.size() - 5; i < colours.size(); ++i) {
        EXPECT_EQ(0, colours[i][0]) << "frame " << i;
        EXPECT_EQ(0x80, colours[i][1]) << "frame " << i;
    }
}

// A live mix changed from standard input and from the port, saved, and the scene run afresh: its
// first frame is the live mix's frame, byte for byte. Names that would reach out of the scene
// folder are refused.
TEST(ControlPortRun, ASavedSceneLoadsBackToTheSamePicture)
{
    orvalen_test::TempDir dir;
    const std::filesystem::path scenes = dir / "scenes";
    std::filesystem::create_directory(scenes);
    std::filesystem::create_symlink(dir / "elsewhere.json", scenes / "linked.json");
    orvalen_test::CChildProcess mix({ORVALEN_MIX_PATH, "-q", "--control", "--control-port", "0",
                                     "--scene-folder", scenes.string(), "--no-logo", "-i",
                                     "test:solid=C08020:size=64x64:rate=30", "-i",
                                     "test:solid=2040C0:size=32x16:rate=30", "-o", "-"});
    ASSERT_TRUE(mix.Started());
    std::string line;
    ASSERT_TRUE(mix.ReadErrorLine(&line, 20s));
    ASSERT_EQ(0u, line.find("orvalen-mix: control port listening on 127.0.0.1:")) << line;
    const int port = std::stoi(line.substr(line.rfind(':') + 1));

    std::mutex mx;
    std::vector<std::uint8_t> last(kFrameBytes);
    std::atomic<long> nFrames{0};
    std::atomic<bool> bReading{true};
    std::thread reader([&] {
        std::vector<std::uint8_t> frame(kFrameBytes);
        while (bReading.load() && mix.ReadOutput(frame.data(), frame.size(), 20s)) {
            const std::lock_guard lock(mx);
            last = frame;
            ++nFrames;
        }
    });
    // Standard input and the port change the same layers: fit=contain keeps the scale given before.
    ASSERT_TRUE(mix.Write("layer 1 scale=0.5,0.5 translate=0.25,0.25,0\n"));
    ASSERT_TRUE(mix.ReadErrorLine(&line, 20s));
    EXPECT_EQ("ok", line);
    CClient client(port);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send("layer 1 fit=contain alpha=0.75\nlayer 0 alpha=0.5\nbackground 102030\n"));
    for (int k = 0; k < 3; ++k) EXPECT_EQ("ok", client.Line());
    ASSERT_TRUE(client.Send("get layer 1\n"));
    EXPECT_EQ(0u, client.Line().find("ok scale=0.5,0.25 ")) << "contain halves the height of a 2:1 picture";
    for (const char* name : {"../show", "/tmp/show", ".show", "linked"}) {
        ASSERT_TRUE(client.Send(std::string("save ") + name + "\n"));
        EXPECT_EQ(0u, client.Line().find(std::string("error: save ") + name + ": ")) << name;
    }
    ASSERT_TRUE(client.Send("save show\n"));
    EXPECT_EQ("ok show.json", client.Line());
    // Frames made before the changes may still be on their way: a second of frames goes by.
    const long nAtSave = nFrames.load();
    for (int i = 0; i < 200 && nFrames.load() < nAtSave + 30; ++i) std::this_thread::sleep_for(20ms);
    std::vector<std::uint8_t> live;
    {
        const std::lock_guard lock(mx);
        live = last;
    }
    mix.Signal(SIGINT);
    EXPECT_EQ(130, mix.Wait(20s));
    bReading.store(false);
    reader.join();
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.json")) << "the link was followed";
    EXPECT_EQ(2, std::distance(std::filesystem::directory_iterator(scenes), {}))
        << "only show.json was added";

    orvalen_test::CChildProcess fresh(
        {ORVALEN_MIX_PATH, "-q", "--scene", (scenes / "show.json").string(), "--frames", "1", "-o", "-"});
    std::vector<std::uint8_t> first(kFrameBytes);
    ASSERT_TRUE(fresh.ReadOutput(first.data(), first.size(), 20s));
    EXPECT_EQ(0, fresh.Wait(20s)) << fresh.RestOfErrors();
    EXPECT_TRUE(live == first) << "the scene's first frame differs from the live frame";
    // The picture is not a trivial one: background, both layers and their blend all show.
    const std::array<int, 2> corner = BlueRed(first);
    EXPECT_NE(corner, (std::array<int, 2>{0x20, 0xC0})) << "input 0 is half transparent over the background";
}

}  // namespace
