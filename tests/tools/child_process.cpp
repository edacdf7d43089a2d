#include "tests/tools/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace orvalen_test {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until fd is readable or the deadline passes; true when readable (or at its end).
bool WaitReadable(int fd, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

}  // namespace

CChildProcess::CChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv)
{
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    m_fdIn = in[1];
    m_fdOut = out[0];
    m_fdErr = err[0];
    // Writes to a program that has ended fail with EPIPE instead of killing the test.
    signal(SIGPIPE, SIG_IGN);
}

CChildProcess::~CChildProcess()
{
    if (m_pid > 0 && !m_bReaped) {
        kill(m_pid, SIGKILL);
        (void)Wait(std::chrono::seconds(10));
    }
    for (int fd : {m_fdIn, m_fdOut, m_fdErr})
        if (fd >= 0) close(fd);
}

bool CChildProcess::Write(const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(m_fdIn, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void CChildProcess::CloseInput()
{
    if (m_fdIn >= 0) close(m_fdIn);
    m_fdIn = -1;
}

bool CChildProcess::ReadOutput(std::uint8_t* pBuffer, std::size_t cb, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    std::size_t done = std::min(cb, m_outPending.size());
    std::memcpy(pBuffer, m_outPending.data(), done);
    m_outPending.erase(0, done);
    while (done < cb) {
        if (!WaitReadable(m_fdOut, deadline)) return false;
        const ssize_t n = read(m_fdOut, pBuffer + done, cb - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool CChildProcess::ReadLine(int fd, std::string* pPending, std::string* pLine,
                             std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto eol = pPending->find('\n');
        if (eol != std::string::npos) {
            *pLine = pPending->substr(0, eol);
            pPending->erase(0, eol + 1);
            return true;
        }
        if (!WaitReadable(fd, deadline)) return false;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pPending->append(buffer, static_cast<std::size_t>(n));
    }
}

bool CChildProcess::ReadErrorLine(std::string* pLine, std::chrono::milliseconds timeout)
{
    return ReadLine(m_fdErr, &m_errPending, pLine, timeout);
}

bool CChildProcess::ReadOutputLine(std::string* pLine, std::chrono::milliseconds timeout)
{
    return ReadLine(m_fdOut, &m_outPending, pLine, timeout);
}

void CChildProcess::Signal(int signo)
{
    if (m_pid > 0 && !m_bReaped) kill(m_pid, signo);
}

int CChildProcess::Wait(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0) return -1;
    const auto deadline = Clock::now() + timeout;
    while (!m_bReaped) {
        const pid_t r = waitpid(m_pid, &m_status, WNOHANG);
        if (r == m_pid) {
            m_bReaped = true;
            break;
        }
        if (Clock::now() >= deadline) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &m_status, 0);
            m_bReaped = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(m_status)) return WEXITSTATUS(m_status);
    if (WIFSIGNALED(m_status)) return 128 + WTERMSIG(m_status);
    return -1;
}

std::string CChildProcess::RestOfErrors()
{
    std::string all = m_errPending;
    m_errPending.clear();
    char buffer[4096];
    for (;;) {
        if (!WaitReadable(m_fdErr, Clock::now() + std::chrono::seconds(5))) break;
        const ssize_t n = read(m_fdErr, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
}

}  // namespace orvalen_test
