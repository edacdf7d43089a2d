// orvalen-mix: mixes video inputs with the Orvalen mixer into one file (see --help).
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "io/ffmpeg_log.h"
#include "io/output_file.h"
#include "io/part_joiner.h"
#include "platform/com/hresult.h"
#include "tools/mix/mix.h"
#include "tools/mix/options.h"
#include "tools/mix/preview.h"
#include "tools/mix/scene.h"

namespace {

// The signal that interrupted the run, for the exit status: 128 + its number, as shells report a
// process ended by it (130 for Ctrl-C, 143 for SIGTERM).
volatile std::sig_atomic_t g_nSignal = SIGINT;

// The first signal asks the run to end with the output finalised (RunMix polls the flag and
// bounds the time that takes); a second one ends the process at once, removing the temporary
// file of an output not yet finished and saying where a partial output stays.
extern "C" void OnSignal(int signal)
{
    if (orvalen_mix::g_bInterrupted.exchange(true)) {
        (void)AbandonUnfinishedOutputs(STDERR_FILENO, "orvalen-mix: ");
        _exit(128 + signal);
    }
    g_nSignal = signal;
}

// Ctrl-C, termination and a hang-up (a closed terminal, a dropped ssh session) all end the run
// with the output finalised. The handler stays for the second signal; calls it interrupts are
// restarted, since the run polls the flag rather than waiting for an interrupted call.
void CatchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) (void)sigaction(signal, &action, nullptr);
}

// RunMix says kExitInterrupted for any interrupt; the status names the signal.
int ExitStatus(int rc)
{
    return rc == orvalen_mix::kExitInterrupted ? 128 + static_cast<int>(g_nSignal) : rc;
}

// --join: the parts into one file, which replaces an existing one only with -y.
int Join(const orvalen_mix::MixOptions& o)
{
    std::error_code ec;
    for (const std::string& part : o.joinParts)
        if (std::filesystem::equivalent(part, *o.joinOutput, ec)) {
            std::fprintf(stderr, "orvalen-mix: --join: %s is one of the parts\n", o.joinOutput->c_str());
            return orvalen_mix::kExitUsage;
        }
    if (std::filesystem::exists(*o.joinOutput, ec) && o.overwrite != orvalen_mix::Overwrite::Always) {
        std::fprintf(stderr, "orvalen-mix: --join: %s exists (give -y before --join to replace it)\n",
                     o.joinOutput->c_str());
        return orvalen_mix::kExitFailure;
    }
    // FFmpeg's own notes only with --verbose, as for a run: the failures are said below.
    SetFFmpegLogging(o.verbosity == orvalen_mix::Verbosity::Verbose);
    std::string error;
    const HRESULT hr = JoinParts(*o.joinOutput, o.joinParts, &error);
    if (FAILED(hr)) {
        std::fprintf(stderr, "orvalen-mix: --join: %s: %s\n", error.c_str(), HResultName(hr).c_str());
        return orvalen_mix::kExitFailure;
    }
    return orvalen_mix::kExitOk;
}

}  // namespace

int main(int argc, char** argv)
{
    orvalen_mix::MixOptions options;
    std::string error;
    // A scene's words go first, so that the command line's own win.
    std::vector<std::string> words;
    if (!orvalen_mix::ExpandScene(argc, argv, &words, &error)) {
        std::fprintf(stderr, "orvalen-mix: %s\n", error.c_str());
        return orvalen_mix::kExitUsage;
    }
    std::vector<const char*> args{argv[0]};
    for (const std::string& w : words) args.push_back(w.c_str());
    if (!orvalen_mix::ParseCommandLine(static_cast<int>(args.size()), args.data(), &options, &error)) {
        // A usage error is one plain sentence; only run-time failures name an HRESULT.
        std::fprintf(stderr, "orvalen-mix: %s\n", error.c_str());
        return orvalen_mix::kExitUsage;
    }
    if (options.bHelp) {
        std::fputs(orvalen_mix::UsageText().c_str(), stdout);
        return orvalen_mix::kExitOk;
    }
    if (options.bVersion) {
        std::fputs(orvalen_mix::VersionText().c_str(), stdout);
        return orvalen_mix::kExitOk;
    }
    if (options.joinOutput) return Join(options);
    // --loglevel quiet: nothing at all on standard error, FFmpeg's and the platform's words too.
    if (options.verbosity == orvalen_mix::Verbosity::Silent) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            (void)dup2(null, STDERR_FILENO);
            close(null);
        }
    }
    // A closed pipe on "-" shows as a write failure instead of killing the process.
    CatchStopSignals();
    std::signal(SIGPIPE, SIG_IGN);
    const int rc = options.bPreview ? orvalen_mix::RunMixWithPreview(options) : orvalen_mix::RunMix(options);
    // A writer that had to be abandoned (its output took no more) leaves its files to here.
    (void)AbandonUnfinishedOutputs(STDERR_FILENO, "orvalen-mix: ");
    return ExitStatus(rc);
}
