// A program run by a test with pipes to its standard input, output and error, so that a test
// can talk to a running tool: write commands, read frames and answers as they come, send a
// signal, and collect the exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orvalen_test {

class CChildProcess {
public:
    // Starts argv[0] (a path) with the arguments; the environment is the test's, plus `extraEnv`
    // entries "NAME=VALUE". Check Started() before use.
    explicit CChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extraEnv = {});
    ~CChildProcess();  // kills the program if it still runs, and reaps it
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }

    // Writes all of text to the program's standard input; false when it has closed it.
    bool Write(const std::string& text);
    void CloseInput();

    // Reads exactly cb bytes of standard output; false at end of output or after the time-out.
    bool ReadOutput(std::uint8_t* pBuffer, std::size_t cb, std::chrono::milliseconds timeout);
    // Reads one line of standard error (without its newline); false at end or after the time-out.
    bool ReadErrorLine(std::string* pLine, std::chrono::milliseconds timeout);
    // Reads one line of standard output (without its newline); false at end or after the time-out.
    bool ReadOutputLine(std::string* pLine, std::chrono::milliseconds timeout);

    void Signal(int signo);
    // Waits for the program to end: its exit code, 128 + the signal that killed it, or -1 when
    // it did not end within the time-out (it is then killed).
    int Wait(std::chrono::milliseconds timeout);

    // What is left on standard error, read until the end (call after Wait).
    std::string RestOfErrors();

private:
    bool ReadLine(int fd, std::string* pPending, std::string* pLine, std::chrono::milliseconds timeout);

    pid_t m_pid = -1;
    int m_fdIn = -1, m_fdOut = -1, m_fdErr = -1;
    std::string m_outPending, m_errPending;
    int m_status = -1;
    bool m_bReaped = false;
};

}  // namespace orvalen_test
