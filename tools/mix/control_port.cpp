#include "tools/mix/control_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace orvalen_mix {

bool ParseControlEndpoint(const std::string& text, ControlEndpoint* pEndpoint, std::string* pError)
{
    ControlEndpoint ep;
    std::string portText = text;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            *pError = "--control-port " + text + ": expected [IPV6]:PORT";
            return false;
        }
        ep.address = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        ep.address = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    char* end = nullptr;
    errno = 0;
    const long port = std::strtol(portText.c_str(), &end, 10);
    if (portText.empty() || *end != '\0' || errno != 0 || port < 0 || port > 65535) {
        *pError = "--control-port " + text + ": expected [ADDR:]PORT with PORT from 0 to 65535";
        return false;
    }
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, ep.address.c_str(), &v4) != 1 &&
        inet_pton(AF_INET6, ep.address.c_str(), &v6) != 1) {
        *pError = "--control-port " + text + ": " + ep.address + " is not a numeric IPv4 or IPv6 address";
        return false;
    }
    ep.port = static_cast<int>(port);
    *pEndpoint = ep;
    return true;
}

bool IsLoopbackAddress(const std::string& address)
{
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool TokensEqual(const std::string& a, const std::string& b)
{
    // Every byte of the longer string is looked at, whatever differs first.
    const std::size_t n = std::max(a.size(), b.size());
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(ca ^ cb);
    }
    return diff == 0;
}

bool ReadControlToken(const std::string& path, std::string* pToken, std::string* pError)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *pError = "--control-token " + path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    std::string token;
    std::getline(in, token);
    if (!token.empty() && token.back() == '\r') token.pop_back();
    if (token.empty()) {
        *pError = "--control-token " + path + ": the file's first line is empty; it must hold the token";
        return false;
    }
    *pToken = std::move(token);
    return true;
}

// One connected client: what it sent that makes no whole line yet, and the answers not yet sent.
struct CControlServer::Client {
    int fd = -1;
    std::string peer;          // "127.0.0.1:40312", for the log
    std::string pending;       // the line being received
    std::string outgoing;      // answers waiting for the socket to take them
    bool bDiscarding = false;  // inside a line longer than kMaxLine
    bool bTrusted = false;     // sent the token (or none is asked for)
    bool bClosing = false;     // send what is queued, then close
    ~Client()
    {
        if (fd >= 0) ::close(fd);
    }
};

CControlServer::CControlServer(AnswerFunction answer, LogFunction log, std::optional<std::string> token)
    : m_answer(std::move(answer)), m_log(std::move(log)), m_token(std::move(token))
{
}

CControlServer::~CControlServer()
{
    Stop();
    if (m_fdListen >= 0) ::close(m_fdListen);
}

bool CControlServer::Listen(const ControlEndpoint& endpoint, std::string* pError)
{
    const std::string where = "--control-port " + endpoint.address + ":" + std::to_string(endpoint.port);
    if (!IsLoopbackAddress(endpoint.address) && !m_token) {
        *pError = where +
                  ": listening on an address other than this machine's own (127.0.0.1, ::1) needs "
                  "--control-token FILE";
        return false;
    }
    sockaddr_storage storage{};
    socklen_t cb = 0;
    int family = AF_INET;
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        inet_pton(AF_INET, endpoint.address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(endpoint.port));
        cb = sizeof *v4;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        if (inet_pton(AF_INET6, endpoint.address.c_str(), &v6->sin6_addr) != 1) {
            *pError = where + ": not a numeric address";
            return false;
        }
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(endpoint.port));
        cb = sizeof *v6;
        family = AF_INET6;
    }
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *pError = where + ": cannot open a socket: " + std::strerror(errno);
        return false;
    }
    const int one = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), cb) != 0 || ::listen(fd, 8) != 0) {
        *pError = where + ": cannot listen: " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t cbBound = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &cbBound) == 0)
        m_nPort = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                          : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    m_fdListen = fd;
    return true;
}

void CControlServer::Start()
{
    if (m_thread.joinable() || m_fdListen < 0) return;
    m_bStop.store(false);
    m_thread = std::thread([this] { Serve(); });
}

void CControlServer::Stop()
{
    m_bStop.store(true);
    if (m_thread.joinable()) m_thread.join();
}

namespace {

std::string PeerName(const sockaddr_storage& addr)
{
    char text[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (addr.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&addr);
        (void)inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
        return std::string(text) + ":" + std::to_string(port);
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    (void)inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
    return "[" + std::string(text) + "]:" + std::to_string(port);
}

}  // namespace

void CControlServer::Serve()
{
    std::vector<std::unique_ptr<Client>> clients;
    char buffer[4096];
    auto takeLine = [&](Client& c, const std::string& line) {
        if (!c.bTrusted) {
            if (m_token && TokensEqual(line, *m_token)) {
                c.bTrusted = true;
                c.outgoing += "ok\n";
                return;
            }
            if (m_log) m_log("control port: refused " + c.peer + ": its first line was not the token");
            c.outgoing += "error: the first line must be the control token\n";
            c.bClosing = true;
            return;
        }
        std::string answer = m_answer(line);
        if (answer.empty()) return;
        c.outgoing += answer + "\n";
        m_nAnswered.fetch_add(1);
    };
    while (!m_bStop.load()) {
        std::vector<pollfd> fds;
        fds.push_back({m_fdListen, POLLIN, 0});
        for (const auto& c : clients)
            fds.push_back(
                {c->fd, static_cast<short>((c->bClosing ? 0 : POLLIN) | (c->outgoing.empty() ? 0 : POLLOUT)),
                 0});
        const int ready = ::poll(fds.data(), fds.size(), 100);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client& c = *clients[i];
            const short events = fds[i + 1].revents;
            bool bGone = (events & (POLLERR | POLLNVAL)) != 0;
            if (!bGone && (events & (POLLIN | POLLHUP)) != 0 && !c.bClosing) {
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN))) {
                    // End of the client's commands: what is queued is still sent.
                    c.bClosing = true;
                    if (!c.pending.empty() && !c.bDiscarding) takeLine(c, c.pending);
                    c.pending.clear();
                }
                for (ssize_t k = 0; k < n; ++k) {
                    const char ch = buffer[k];
                    if (ch == '\n') {
                        if (!c.bDiscarding) {
                            if (!c.pending.empty() && c.pending.back() == '\r') c.pending.pop_back();
                            takeLine(c, c.pending);
                        }
                        c.pending.clear();
                        c.bDiscarding = false;
                        if (c.bClosing) break;
                    } else if (!c.bDiscarding) {
                        c.pending += ch;
                        if (c.pending.size() > kMaxLine) {
                            c.pending.clear();
                            c.bDiscarding = true;
                            c.outgoing += "error: a command line is longer than " + std::to_string(kMaxLine) +
                                          " bytes\n";
                        }
                    }
                }
            }
            if (!bGone && !c.outgoing.empty()) {
                const ssize_t n =
                    ::send(c.fd, c.outgoing.data(), c.outgoing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    c.outgoing.erase(0, static_cast<std::size_t>(n));
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    bGone = true;
            }
            // A client that reads none of its answers is let go rather than kept in memory.
            if (c.outgoing.size() > kMaxPendingAnswerBytes) bGone = true;
            if (bGone || (c.bClosing && c.outgoing.empty())) clients[i].reset();
        }
        std::erase_if(clients, [](const std::unique_ptr<Client>& c) { return !c; });
        if ((fds[0].revents & POLLIN) != 0) {
            sockaddr_storage addr{};
            socklen_t cb = sizeof addr;
            const int fd =
                ::accept4(m_fdListen, reinterpret_cast<sockaddr*>(&addr), &cb, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                auto c = std::make_unique<Client>();
                c->fd = fd;
                c->peer = PeerName(addr);
                c->bTrusted = !m_token;
                if (clients.size() >= kMaxClients) {
                    if (m_log)
                        m_log("control port: refused " + c->peer + ": " + std::to_string(kMaxClients) +
                              " clients are connected already");
                    const char busy[] = "error: too many clients are connected\n";
                    (void)::send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                } else {
                    clients.push_back(std::move(c));
                }
            }
        }
    }
}

}  // namespace orvalen_mix
