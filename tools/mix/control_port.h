// The control port: the --control command language over TCP (--control-port [ADDR:]PORT). Each
// client sends one command a line and gets one answer line back ("ok", "ok VALUES" or
// "error: ..."), as on standard input; several clients may be connected at once.
//
// The port listens on 127.0.0.1 unless an address is given. Any other address reaches further
// than this machine, so it is refused unless a token is given (--control-token FILE): a client
// then sends the token as its first line; one that sends anything else is told so, logged and
// disconnected. Tokens are compared in constant time.
//
// Threads: one thread of the server's own accepts clients, reads their lines and answers them,
// one line at a time, so the answer function is never called twice at once. Start and Stop come
// from the tool's thread; Stop returns within a fraction of a second whatever the clients do.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace orvalen_mix {

struct ControlEndpoint {
    std::string address = "127.0.0.1";  // numeric IPv4 or IPv6
    int port = 0;                       // 0: any free port (said once listening)
};

// Parses "PORT", "ADDR:PORT" or "[IPV6]:PORT". On failure *pError names --control-port.
bool ParseControlEndpoint(const std::string& text, ControlEndpoint* pEndpoint, std::string* pError);

// Whether a numeric address is this machine's own (127.0.0.0/8 or ::1).
bool IsLoopbackAddress(const std::string& address);

// Whether two strings are equal, in a time that depends on their lengths only.
bool TokensEqual(const std::string& a, const std::string& b);

// Reads a token file: its first line, without the line end (and a carriage return before it).
// Refuses an empty token. *pError on failure; the token itself is never said.
bool ReadControlToken(const std::string& path, std::string* pToken, std::string* pError);

class CControlServer {
public:
    // The answer to one command line (no newline); empty for a line that gets none.
    using AnswerFunction = std::function<std::string(const std::string& line)>;
    // Where the server's notes go (a refused client): one sentence each.
    using LogFunction = std::function<void(const std::string& sentence)>;

    static constexpr std::size_t kMaxClients = 16;
    static constexpr std::size_t kMaxLine = 64 * 1024;
    // Answers queued for a client that does not read them; beyond it the client is dropped.
    static constexpr std::size_t kMaxPendingAnswerBytes = 1024 * 1024;

    CControlServer(AnswerFunction answer, LogFunction log, std::optional<std::string> token);
    ~CControlServer();  // stops the thread, closes every socket
    CControlServer(const CControlServer&) = delete;
    CControlServer& operator=(const CControlServer&) = delete;

    // Binds and listens. Refuses an address other than the loopback's without a token.
    bool Listen(const ControlEndpoint& endpoint, std::string* pError);
    // The port listened on (the one chosen for port 0).
    int Port() const { return m_nPort; }

    void Start();
    void Stop();

    // Command lines answered so far, over every client.
    long Answered() const { return m_nAnswered.load(); }

private:
    struct Client;
    void Serve();

    AnswerFunction m_answer;
    LogFunction m_log;
    std::optional<std::string> m_token;
    int m_fdListen = -1;
    int m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<long> m_nAnswered{0};
    std::thread m_thread;
};

}  // namespace orvalen_mix
