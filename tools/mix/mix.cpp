#include "tools/mix/mix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "compositor/render_device.h"
#include "io/ffmpeg_log.h"
#include "io/file_source_filter.h"
#include "io/frame_sink_filter.h"
#include "io/frame_writer.h"
#include "io/output_kinds.h"
#include "layers/orvalen_control.h"
#include "layers/orvalen_layer_effects.h"
#include "layers/orvalen_timeline.h"
#include "platform/media/filter_graph.h"
#include "platform/media/sample_scheduler.h"
#include "platform/media/test_pattern.h"
#include "platform/win/win.h"
#include "platform/win/worker_pool.h"
#include "tools/mix/animation.h"
#include "tools/mix/control.h"
#include "tools/mix/control_port.h"
#include "tools/mix/decoder_threads.h"
#include "tools/mix/graph.h"
#include "tools/mix/mixer_factory.h"
#include "tools/mix/preview.h"
#include "tools/mix/properties.h"
#include "tools/mix/scene_folder.h"
#include "tools/mix/sources.h"

namespace orvalen_mix {

std::atomic<bool> g_bInterrupted{false};

namespace {

using Input = MixInput;

std::string Label(std::size_t i, const InputArg& in)
{
    return InputLabel(i, in);
}

// One failure, said once: "input 2 (clip.mp4): the mixer refused the format: VFW_E_... (0x...)".
int Fail(const std::string& sentence, HRESULT hr)
{
    std::fprintf(stderr, "orvalen-mix: %s: %s\n", sentence.c_str(), HResultName(hr).c_str());
    return kExitFailure;
}

std::string FormatSeconds(double s)
{
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%d:%02d:%02d", static_cast<int>(s / 3600),
                      static_cast<int>(s / 60) % 60, static_cast<int>(s) % 60);
    } else if (s >= 60) {
        std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(s / 60), static_cast<int>(s) % 60);
    } else {
        std::snprintf(text, sizeof text, "%.0f s", std::ceil(s));
    }
    return text;
}

// How often progress is said where it cannot be redrawn in place: a line on standard error
// that is no terminal (a log), and the key=value blocks of --progress.
constexpr double kProgressLineSeconds = 5.0;
constexpr double kProgressReportSeconds = 0.5;

// Progress: frames and stream time, with the total, the share done and the time left when the
// run's length is known, and the speed against real time. On a terminal one line redrawn in
// place; on other standard error (a log file, a pipe) a line every few seconds. --progress adds
// blocks of key=value lines to a file or descriptor for programs (frame=, total_frames=,
// out_time_s=, speed=, and progress=continue, or progress=end after the last).
class CProgress {
public:
    enum class Line { None, Terminal, Log };
    CProgress(Line line, std::FILE* pReport)
        : m_line(line), m_pReport(pReport), m_start(std::chrono::steady_clock::now())
    {
    }
    ~CProgress()
    {
        if (m_pReport != nullptr) std::fclose(m_pReport);
    }
    CProgress(const CProgress&) = delete;
    CProgress& operator=(const CProgress&) = delete;

    // note: appended to the line ("input 1 (udp://...) lost"), empty for none.
    void Update(std::int64_t frames, double seconds, std::optional<std::int64_t> total, double frameSeconds,
                const std::string& note = {})
    {
        const double wall = Elapsed();
        m_last = {frames, seconds, total, wall};
        if (m_pReport != nullptr && wall - m_lastReport >= kProgressReportSeconds) {
            m_lastReport = wall;
            Report("continue");
        }
        if (m_line == Line::None) return;
        if (m_line == Line::Log) {
            if (wall - m_lastLine < kProgressLineSeconds) return;
            m_lastLine = wall;
        }
        const std::string line =
            Describe(frames, seconds, total, frameSeconds, wall) + (note.empty() ? "" : ", " + note);
        if (m_line == Line::Terminal) {
            std::fprintf(stderr, "\r%s\033[K", line.c_str());
            m_bShown = true;
        } else {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        std::fflush(stderr);
    }
    // Ends the line redrawn in place, so that a sentence can follow on a line of its own.
    void End()
    {
        if (m_bShown) std::fprintf(stderr, "\n");
        m_bShown = false;
    }
    // The run is over: the last report says so, with the frames written in the end.
    void Finish(std::int64_t frames, double seconds)
    {
        End();
        if (m_pReport == nullptr) return;
        m_last.frames = frames;
        m_last.seconds = seconds;
        m_last.wall = Elapsed();
        Report("end");
    }
    double Elapsed() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }

private:
    struct Sample {
        std::int64_t frames = 0;
        double seconds = 0.0;
        std::optional<std::int64_t> total;
        double wall = 0.0;
    };

    static std::string Describe(std::int64_t frames, double seconds, std::optional<std::int64_t> total,
                                double frameSeconds, double wall)
    {
        std::string line = "orvalen-mix: " + std::to_string(frames);
        char text[160];
        if (total && *total > 0) {
            std::snprintf(text, sizeof text, "/%lld frames (%.0f%%), %.2f of %.2f s",
                          static_cast<long long>(*total),
                          100.0 * static_cast<double>(frames) / static_cast<double>(*total), seconds,
                          static_cast<double>(*total) * frameSeconds);
        } else {
            std::snprintf(text, sizeof text, " frames, %.2f s", seconds);
        }
        line += text;
        if (wall > 0.5 && seconds > 0) {
            std::snprintf(text, sizeof text, ", %.2fx real time", seconds / wall);
            line += text;
            if (total && frames > 0 && *total > frames)
                line +=
                    ", " +
                    FormatSeconds(wall * static_cast<double>(*total - frames) / static_cast<double>(frames)) +
                    " left";
        }
        return line;
    }

    void Report(const char* state)
    {
        const Sample& s = m_last;
        std::fprintf(m_pReport, "frame=%lld\n", static_cast<long long>(s.frames));
        if (s.total) std::fprintf(m_pReport, "total_frames=%lld\n", static_cast<long long>(*s.total));
        std::fprintf(m_pReport, "out_time_s=%.6f\nspeed=%.3fx\nprogress=%s\n", s.seconds,
                     s.wall > 0 ? s.seconds / s.wall : 0.0, state);
        std::fflush(m_pReport);
    }

    Line m_line;
    std::FILE* m_pReport;  // owned; null without --progress
    bool m_bShown = false;
    double m_lastLine = 0.0, m_lastReport = -kProgressReportSeconds;
    Sample m_last;
    std::chrono::steady_clock::time_point m_start;
};

// Opens --progress's target: pipe:N writes to descriptor N (a copy of it), anything else is a
// file, created or emptied. Null with *pError set when it cannot be opened.
std::FILE* OpenProgressReport(const std::string& target, std::string* pError)
{
    std::FILE* pFile = nullptr;
    if (target.rfind("pipe:", 0) == 0) {
        char* end = nullptr;
        const long fd = std::strtol(target.c_str() + 5, &end, 10);
        const int copy = end != target.c_str() + 5 && *end == '\0' && fd >= 0 && fd <= INT_MAX
                             ? ::dup(static_cast<int>(fd))
                             : -1;
        if (copy >= 0) pFile = ::fdopen(copy, "w");
        if (pFile == nullptr && copy >= 0) ::close(copy);
    } else {
        pFile = std::fopen(target.c_str(), "w");
    }
    if (pFile == nullptr) *pError = "--progress " + target + ": cannot be written: " + std::strerror(errno);
    return pFile;
}

// A usage error found once the inputs are known: one sentence, no HRESULT, exit 2.
int UsageError(const std::string& sentence)
{
    std::fprintf(stderr, "orvalen-mix: %s\n", sentence.c_str());
    return kExitUsage;
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ec1, ec2;
    const auto ca = std::filesystem::weakly_canonical(a, ec1);
    const auto cb = std::filesystem::weakly_canonical(b, ec2);
    return !ec1 && !ec2 && ca == cb;
}

// Files kept safe, before anything is opened for writing: an output that is one of the inputs
// (the same file, also through a link) is refused with exit 2; an existing output is replaced
// only with -y or when the user says so on a terminal. kExitOk to go on.
int CheckOutputIsSafe(const MixOptions& o, const std::string& output)
{
    // A stream leaves nothing on disk to keep safe.
    const OutputKind* pKind = FindOutputKind(output);
    if (output == "-" || (pKind != nullptr && pKind->placement == OutputPlacement::Stream)) return kExitOk;
    for (std::size_t i = 0; i < o.inputs.size(); ++i) {
        const InputArg& in = o.inputs[i];
        if (!in.bTestPattern && SameFile(in.path, output))
            return UsageError("output " + output + " is the same file as " + Label(i, in) +
                              ": choose another output name");
    }
    std::error_code ec;
    if (!std::filesystem::exists(output, ec)) return kExitOk;
    if (std::filesystem::is_directory(output, ec))
        return UsageError("output " + output + " is a folder: give a file name");
    if (o.overwrite == Overwrite::Always) return kExitOk;
    if (o.overwrite == Overwrite::Ask && isatty(STDIN_FILENO) != 0 && isatty(STDERR_FILENO) != 0) {
        std::fprintf(stderr, "orvalen-mix: %s exists. Replace it? [y/N] ", output.c_str());
        std::fflush(stderr);
        char answer[16] = {};
        if (std::fgets(answer, sizeof answer, stdin) != nullptr && (answer[0] == 'y' || answer[0] == 'Y'))
            return kExitOk;
        std::fprintf(stderr, "orvalen-mix: %s not replaced\n", output.c_str());
        return kExitFailure;
    }
    std::fprintf(stderr, "orvalen-mix: output %s exists; not replaced (give -y to replace it)\n",
                 output.c_str());
    return kExitFailure;
}

std::vector<std::string> AllOutputs(const MixOptions& o)
{
    std::vector<std::string> outputs{o.output};
    outputs.insert(outputs.end(), o.extraOutputs.begin(), o.extraOutputs.end());
    return outputs;
}

// Offline runs read the performance counter from the stream time: installed before the mixer
// reads its frequency, back to the steady clock at the end of the run. It starts a second before
// time 0, so that the first frame, made by the first sample, is made again once every input's
// first picture is in (see the scheduler's turn callback in RunMix).
class CVirtualTime {
public:
    CVirtualTime() { SetVirtualPerformanceCounter(-UNITS, UNITS); }
    ~CVirtualTime() { UseSteadyPerformanceCounter(); }
    CVirtualTime(const CVirtualTime&) = delete;
    CVirtualTime& operator=(const CVirtualTime&) = delete;
    static void MoveTo(REFERENCE_TIME rt) { SetVirtualPerformanceCounter(rt, UNITS); }
};

// Who real time took frames from, for the live report: "input 0 (test:bars) came late 3 times,
// the writer was full 2 times, input 1 (clip.mp4) dropped 4 frames as late"; empty when none.
std::string LateParties(const MixOptions& o, const std::vector<Input>& inputs, std::int64_t nLate,
                        std::int64_t nWriterFull)
{
    std::string text;
    auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    auto times = [](std::int64_t k, const char* what) {
        return std::to_string(k) + " " + what + (k == 1 ? "" : "s");
    };
    if (nLate > 0 && !o.inputs.empty()) add(Label(0, o.inputs[0]) + " came late " + times(nLate, "time"));
    if (nWriterFull > 0) add("the writer was full " + times(nWriterFull, "time"));
    for (std::size_t i = 0; i < inputs.size() && i < o.inputs.size(); ++i)
        if (inputs[i].pFile && inputs[i].pFile->FramesDropped() > 0)
            add(Label(i, o.inputs[i]) + " dropped " + times(inputs[i].pFile->FramesDropped(), "frame") +
                " as late");
    return text;
}

// The first failure met on a streaming thread (a layer value the mixer refused), for the loop.
struct StreamFailure {
    std::mutex mx;
    std::string sentence;
    HRESULT hr = S_OK;
    std::atomic<bool> bSet{false};
    void Set(std::string s, HRESULT h)
    {
        std::lock_guard<std::mutex> lock(mx);
        if (bSet) return;
        sentence = std::move(s);
        hr = h;
        bSet = true;
    }
};

// Whether the input can be opened again for its audio: a pipe (a FIFO, standard input, FFmpeg's
// pipe: protocol) gives its bytes once, to the video reader, and a second open would take the
// video's data or wait for a writer that has gone. Names that are no file (a URL) are opened
// afresh each time.
bool CanBeReadTwice(const std::string& path)
{
    if (path.rfind("pipe:", 0) == 0) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return true;
    return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

// The file whose audio the output carries: --audio N's input, else input 0 when it is a file
// with audio; none with --audio none. Raw frames carry no audio, nor does a pipe: each is said
// once, as is audio that does not loop with its pictures.
int ChooseAudio(const MixOptions& o, bool bQuiet, std::optional<std::string>* pPath)
{
    if (o.bNoAudio) return kExitOk;
    const auto index = static_cast<std::size_t>(o.audioInput.value_or(0));
    if (index >= o.inputs.size()) {
        if (!o.audioInput) return kExitOk;
        std::fprintf(stderr, "orvalen-mix: --audio %d: there is no input %d\n", *o.audioInput, *o.audioInput);
        return kExitUsage;
    }
    const InputArg& in = o.inputs[index];
    if (in.bLive) {
        // Opening a stream a second time for its audio would take a second connection (which a
        // caller or a listener does not give) or a device that is busy.
        if (!o.audioInput) return kExitOk;
        std::fprintf(stderr, "orvalen-mix: --audio %d: %s is live, and its audio is not taken\n",
                     *o.audioInput, Label(index, in).c_str());
        return kExitUsage;
    }
    if (!in.bTestPattern && !CanBeReadTwice(in.path)) {
        if (o.audioInput) {
            std::fprintf(stderr,
                         "orvalen-mix: --audio %d: %s is a pipe, read once for its pictures, so its "
                         "audio cannot be taken as well\n",
                         *o.audioInput, Label(index, in).c_str());
            return kExitUsage;
        }
        if (!bQuiet)
            std::fprintf(stderr,
                         "orvalen-mix: %s is a pipe, read once for its pictures: no audio is carried\n",
                         Label(index, in).c_str());
        return kExitOk;
    }
    const bool bHasAudio = !in.bTestPattern && FileHasAudio(in.path);
    if (!bHasAudio) {
        if (!o.audioInput) return kExitOk;
        std::fprintf(stderr, "orvalen-mix: --audio %d: %s has no audio\n", *o.audioInput,
                     Label(index, in).c_str());
        return in.bTestPattern ? kExitUsage : kExitFailure;
    }
    if (o.output == "-") {
        if (!bQuiet)
            std::fprintf(stderr, "orvalen-mix: raw frames carry no audio: the audio of %s is dropped\n",
                         Label(index, in).c_str());
        return kExitOk;
    }
    if (o.bLoop && !bQuiet)
        std::fprintf(stderr, "orvalen-mix: with --loop the audio of %s plays once, not with each pass\n",
                     Label(index, in).c_str());
    *pPath = in.path;
    return kExitOk;
}

// A file whose frames stop well before the length it states, or that gives fewer frames than it
// says it holds, is most likely cut short: its last picture then stands for the rest of the run,
// which is said rather than passed over.
void SayWhereInputsEndedEarly(const MixOptions& o, const std::vector<Input>& inputs)
{
    if (o.part) return;  // a part reads only the frames from its start on
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const CFileSourceFilter* pFile = inputs[i].pFile.Get();
        if (pFile == nullptr || pFile->IsStillImage() || !pFile->Ended() || FAILED(pFile->StreamResult()))
            continue;
        const REFERENCE_TIME rtStated = pFile->Duration(), rtEnd = pFile->EndTime();
        const std::int64_t nStated = pFile->StatedFrames();
        const std::int64_t nRead = pFile->FramesDelivered() + pFile->FramesDropped();
        const std::string where = Label(i, o.inputs[i]);
        if (nStated > 0 && nStated - nRead > std::max<std::int64_t>(2, nStated / 100)) {
            std::fprintf(stderr,
                         "orvalen-mix: %s: its frames end after %lld (%.2f s), though the file says it "
                         "holds %lld (is it cut short?)\n",
                         where.c_str(), static_cast<long long>(nRead), static_cast<double>(rtEnd) / UNITS,
                         static_cast<long long>(nStated));
        } else if (rtStated > 0 && rtStated - rtEnd > std::max<REFERENCE_TIME>(UNITS, rtStated / 10)) {
            std::fprintf(stderr,
                         "orvalen-mix: %s: its frames end at %.2f s, though the file says it lasts %.2f s "
                         "(is it cut short?)\n",
                         where.c_str(), static_cast<double>(rtEnd) / UNITS,
                         static_cast<double>(rtStated) / UNITS);
        }
    }
}

// What the inputs say of the run's length: how many of them end by themselves (files that do
// not loop and are no still picture), and the longest length stated among those (the shortest
// with bShortest), when one states it.
struct RunLength {
    int nEnding = 0;
    std::optional<REFERENCE_TIME> rtStated;
};

bool EndsByItself(const Input& in, bool bLoop)
{
    return in.pFile && !in.pFile->IsStillImage() && !bLoop;
}

RunLength LengthOfInputs(const std::vector<Input>& inputs, bool bLoop, bool bShortest)
{
    RunLength length;
    for (const Input& in : inputs) {
        if (!EndsByItself(in, bLoop)) continue;
        ++length.nEnding;
        const REFERENCE_TIME d = in.pFile->Duration();
        if (d <= 0) continue;
        length.rtStated = !length.rtStated ? d
                          : bShortest      ? std::min(*length.rtStated, d)
                                           : std::max(*length.rtStated, d);
    }
    return length;
}

// Ends a run that mixes patterns or still pictures with files once the last file has ended: at
// the longest of the files' ends and stated lengths, so that a file cut short still gives the
// run the length it states. Called from a streaming thread (offline, at each end's turn) or
// the controlling thread (live); m_mx guards the set of ended inputs.
class CEndWithTheFiles {
public:
    // nEnding: the files to wait for (0: the run ends some other way).
    CEndWithTheFiles(const std::vector<Input>& inputs, int nEnding) : m_inputs(inputs), m_nEnding(nEnding) {}

    void OnEnded(std::size_t i, REFERENCE_TIME rtEnd, CFrameSinkFilter* pSink)
    {
        if (m_nEnding == 0 || i >= m_inputs.size() || !EndsByItself(m_inputs[i], false)) return;
        std::lock_guard<std::mutex> lock(m_mx);
        if (!m_ended.insert(i).second) return;
        // A file's stated length may have been corrected since the start (a jump in its times).
        m_rtEnd = std::max({m_rtEnd, rtEnd, m_inputs[i].pFile->Duration()});
        if (static_cast<int>(m_ended.size()) == m_nEnding) pSink->EndAt(m_rtEnd);
    }

private:
    const std::vector<Input>& m_inputs;
    const int m_nEnding;
    std::mutex m_mx;
    std::set<std::size_t> m_ended;  // guarded by m_mx
    REFERENCE_TIME m_rtEnd = 0;     // guarded by m_mx
};

// A jump in a file's times, said once for each input as soon as it is read: the frames after it
// keep their pace, so the run keeps its rate and length.
class CTimeJumpReport {
public:
    CTimeJumpReport(const MixOptions& o, const std::vector<Input>& inputs, bool bQuiet)
        : m_o(o), m_inputs(inputs), m_said(inputs.size(), bQuiet)
    {
    }
    // pProgress: the progress line, ended first so that the sentence has a line of its own.
    void SayNew(CProgress* pProgress)
    {
        for (std::size_t i = 0; i < m_inputs.size(); ++i) {
            if (m_said[i] || !m_inputs[i].pFile) continue;
            const std::optional<TimeJump> jump = m_inputs[i].pFile->FirstTimeJump();
            if (!jump) continue;
            m_said[i] = true;
            pProgress->End();
            const double by = std::abs(static_cast<double>(jump->rtBy) / UNITS);
            char far[32];
            std::snprintf(far, sizeof far, "%.2f s", by);
            std::fprintf(stderr,
                         "orvalen-mix: %s: its time stamps jump %s %s at %.2f s; the frames after it "
                         "keep their pace\n",
                         Label(i, m_o.inputs[i]).c_str(), by < 60 ? far : FormatSeconds(by).c_str(),
                         jump->rtBy < 0 ? "back" : "forward", static_cast<double>(jump->rtAt) / UNITS);
        }
    }

private:
    const MixOptions& m_o;
    const std::vector<Input>& m_inputs;
    std::vector<bool> m_said;
};

// Live inputs that are lost: named on the progress line while they are, and said once on a line
// of their own each time one is lost or comes back (pProgress null: nothing said).
class CLostInputs {
public:
    CLostInputs(const MixOptions& o, const std::vector<Input>& inputs, CProgress* pProgress)
        : m_o(o), m_inputs(inputs), m_pProgress(pProgress), m_bLost(inputs.size(), false)
    {
    }
    // The note for the progress line: "input 1 (udp://...) lost", or empty.
    std::string Update()
    {
        std::string note;
        for (std::size_t i = 0; i < m_inputs.size(); ++i) {
            if (!m_inputs[i].pLive) continue;
            const bool bLost = m_inputs[i].pLive->CurrentState() == CLiveStreamSource::State::Lost;
            if (bLost) note += (note.empty() ? "" : ", ") + Label(i, m_o.inputs[i]) + " lost";
            if (bLost == m_bLost[i]) continue;
            m_bLost[i] = bLost;
            if (m_pProgress == nullptr) continue;
            m_pProgress->End();
            if (bLost)
                std::fprintf(stderr, "orvalen-mix: %s is %s; its last picture is held\n",
                             Label(i, m_o.inputs[i]).c_str(), m_inputs[i].pLive->StateText().c_str());
            else
                std::fprintf(stderr, "orvalen-mix: %s is back\n", Label(i, m_o.inputs[i]).c_str());
        }
        return note;
    }

private:
    const MixOptions& m_o;
    const std::vector<Input>& m_inputs;
    CProgress* m_pProgress;
    std::vector<bool> m_bLost;
};

// How long a live run waits for its inputs to decode their first frames before it starts.
constexpr DWORD kCueMilliseconds = 10000;

// An interrupt while the output was opened (a FIFO nobody reads yet) ends the run before it began.
int InterruptedBeforeStart(const std::string& outLabel)
{
    std::fprintf(stderr, "orvalen-mix: interrupted while opening %s; nothing was written\n",
                 outLabel.c_str());
    return kExitInterrupted;
}

// The device takes ORVALEN_THREADS only when it is a whole number of one or more; anything else
// leaves drawing on every core, which is said here rather than passed over.
void WarnOfUnusableThreadsSetting()
{
    const char* value = std::getenv("ORVALEN_THREADS");
    if (value == nullptr || *value == '\0' || orvalen::win::ThreadCountFromSetting(value) > 0) return;
    std::fprintf(stderr, "orvalen-mix: ORVALEN_THREADS=%s is not a number of threads: every core draws\n",
                 value);
}

// The threads each input file's decoder gets (see decoder_threads.h), one count per input (test
// patterns get none): the run's ceiling (--threads, else ORVALEN_THREADS, else every core; never
// more than the cores) shared out by the files' sizes.
std::vector<int> DecoderThreadsPerInput(const MixOptions& o)
{
    const int nCores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    int nCeiling = nCores;
    if (o.threads) {
        nCeiling = *o.threads;
    } else if (const char* setting = std::getenv("ORVALEN_THREADS"); setting != nullptr) {
        if (const int n = orvalen::win::ThreadCountFromSetting(setting); n > 0) nCeiling = n;
    }
    nCeiling = std::min(nCeiling, nCores);
    std::vector<std::optional<std::uintmax_t>> sizes;
    for (const InputArg& in : o.inputs) {
        if (in.bTestPattern) continue;
        std::error_code ec;
        const bool bRegular = std::filesystem::is_regular_file(in.path, ec);
        const std::uintmax_t size = bRegular ? std::filesystem::file_size(in.path, ec) : 0;
        sizes.push_back(bRegular && !ec ? std::optional(size) : std::nullopt);
    }
    const std::vector<int> byFile = DecoderThreadsByWeight(nCeiling, sizes);
    std::vector<int> threads;
    std::size_t nFile = 0;
    for (const InputArg& in : o.inputs) threads.push_back(in.bTestPattern ? 0 : byFile[nFile++]);
    return threads;
}

std::string LayerRefusal(int index, const std::string& what)
{
    return "--layer " + std::to_string(index) + ":" + what + ": the mixer refused the value";
}

// Parses --control-port and --control-token and listens; the port taken is said (also for
// port 0, which takes a free one) unless quiet. kExitOk to go on.
int OpenControlPort(const MixOptions& o, const MixGraph& mix, CLayerRecord* pRecord, MixQueries queries,
                    bool bQuiet, std::unique_ptr<CControlServer>* ppServer)
{
    ControlEndpoint endpoint;
    std::string error;
    if (!ParseControlEndpoint(*o.controlPort, &endpoint, &error)) return UsageError(error);
    std::optional<std::string> token;
    if (o.controlTokenPath) {
        std::string value;
        if (!ReadControlToken(*o.controlTokenPath, &value, &error)) return UsageError(error);
        token = std::move(value);
    }
    IOrvalenControl* pControl = mix.pControl.Get();
    const int nInputs = static_cast<int>(o.inputs.size());
    auto server = std::make_unique<CControlServer>(
        [pControl, nInputs, pRecord, queries = std::move(queries)](const std::string& line) {
            return pRecord->Answer(pControl, nInputs, line, &queries);
        },
        [](const std::string& sentence) { std::fprintf(stderr, "orvalen-mix: %s\n", sentence.c_str()); },
        std::move(token));
    if (!IsLoopbackAddress(endpoint.address) && !o.controlTokenPath)
        return UsageError(
            "--control-port " + *o.controlPort +
            ": listening on an address other than this machine's own needs --control-token FILE");
    if (!server->Listen(endpoint, &error)) {
        std::fprintf(stderr, "orvalen-mix: %s\n", error.c_str());
        return kExitFailure;
    }
    if (!bQuiet)
        std::fprintf(stderr, "orvalen-mix: control port listening on %s:%d\n",
                     endpoint.address.find(':') != std::string::npos ? ("[" + endpoint.address + "]").c_str()
                                                                     : endpoint.address.c_str(),
                     server->Port());
    *ppServer = std::move(server);
    return kExitOk;
}

// The frame a --range bound names: a frame number, or the frame a time falls in (times within
// 1/16 of a frame before a frame's start count as in it, as the file's grid places them).
std::int64_t FrameOfBound(const RunPart::Bound& b, REFERENCE_TIME rtFrame)
{
    if (b.bFrames) return static_cast<std::int64_t>(b.value);
    return static_cast<std::int64_t>(std::floor(b.value * UNITS / static_cast<double>(rtFrame) + 1.0 / 16));
}

// The frames [nFirst, nEnd) of the whole run that a part covers (no nEnd: to the run's end).
struct PartFrames {
    std::int64_t nFirst = 0;
    std::optional<std::int64_t> nEnd;
};

// Works out the part's frames from the run's length (nTotal: none when the run has no length
// known before it starts). A usage error's sentence otherwise.
// nGrid: the frames a part must start on are its multiples (an .mp4's key frames; 1 elsewhere).
bool ResolvePart(const RunPart& part, REFERENCE_TIME rtFrame, std::optional<std::int64_t> nTotal,
                 std::int64_t nGrid, PartFrames* pFrames, std::string* pError)
{
    PartFrames f;
    if (part.nSegments > 0) {
        if (!nTotal) {
            *pError =
                "--segment: the run's length is not known before it starts: give --duration or --frames";
            return false;
        }
        // N equal shares of the grid's steps, the last one ending with the run.
        __extension__ using Int128 = __int128;
        const std::int64_t nSteps = (*nTotal + nGrid - 1) / nGrid;
        auto bound = [&](int k) {
            if (k == part.nSegments) return *nTotal;
            return std::min<std::int64_t>(
                *nTotal, nGrid * static_cast<std::int64_t>(static_cast<Int128>(nSteps) * k / part.nSegments));
        };
        f.nFirst = bound(part.nSegment);
        f.nEnd = bound(part.nSegment + 1);
        if (*f.nEnd <= f.nFirst) {
            *pError = "--segment " + std::to_string(part.nSegment) + "/" + std::to_string(part.nSegments) +
                      ": the run has only " + std::to_string(*nTotal) +
                      " frames, too few for that many parts";
            return false;
        }
    } else {
        f.nFirst = FrameOfBound(*part.start, rtFrame);
        if (part.end) f.nEnd = FrameOfBound(*part.end, rtFrame);
        if (nTotal && (!f.nEnd || *f.nEnd > *nTotal)) f.nEnd = nTotal;
        if ((f.nEnd && *f.nEnd <= f.nFirst)) {
            *pError = "--range: the part holds no frame (it starts at frame " + std::to_string(f.nFirst) +
                      (nTotal ? ", and the run has " + std::to_string(*nTotal) : std::string()) + ")";
            return false;
        }
        // An .mp4 part is the whole run's bytes only from key frame to key frame: a bound
        // between them would give other pictures than the whole run has there.
        const bool bEndOnGrid = !f.nEnd || *f.nEnd % nGrid == 0 || (nTotal && *f.nEnd == *nTotal);
        if (f.nFirst % nGrid != 0 || !bEndOnGrid) {
            const std::int64_t nOff = f.nFirst % nGrid != 0 ? f.nFirst : *f.nEnd;
            *pError = "--range: an .mp4 part starts and ends on the whole run's key frames, every " +
                      std::to_string(nGrid) + " frames (--gop): frame " + std::to_string(nOff) +
                      " is not one (the nearest are " + std::to_string(nOff / nGrid * nGrid) + "f and " +
                      std::to_string((nOff / nGrid + 1) * nGrid) + "f)";
            return false;
        }
    }
    *pFrames = f;
    return true;
}

// The mixer composes at most its frame limit's rate (30 frames a second, or --rate): above that
// rate it composes a fixed pattern of the output's frames that repeats every so many frames, the
// others repeating the frame before. A part starts composing at the last start of that pattern at
// or before its first frame, so that it composes the frames the whole run composes (the sink keeps
// only those from its first frame).
std::int64_t ComposingStart(const MixOptions& o, std::int64_t nFirst, REFERENCE_TIME rtFrame)
{
    const FrameRate rate = RateFromFrameTime(rtFrame);
    const std::int64_t limitNum = o.outputRate ? (*o.outputRate)[0] : 30;
    const std::int64_t limitDen = o.outputRate ? (*o.outputRate)[1] : 1;
    const std::int64_t x = rate.num * limitDen, y = rate.den * limitNum;
    if (x <= y || x <= 0 || y <= 0) return nFirst;
    const std::int64_t nPeriod = x / std::gcd(x, y);
    return nFirst / nPeriod * nPeriod;
}

// The time between two frames the mixer composes at most: the output's frame time, or its frame
// limit's when that is shorter.
REFERENCE_TIME ComposedFrameTime(const MixOptions& o, REFERENCE_TIME rtFrame)
{
    const std::int64_t limitNum = o.outputRate ? (*o.outputRate)[0] : 30;
    const std::int64_t limitDen = o.outputRate ? (*o.outputRate)[1] : 1;
    return std::max<REFERENCE_TIME>(rtFrame, limitNum > 0 ? UNITS * limitDen / limitNum : rtFrame);
}

}  // namespace

int RunMix(const MixOptions& o, CPreviewSession* pPreview)
{
    const CMixerRuntime runtime(o.threads);  // outlives every object of the run
    const bool bVerbose = o.verbosity == Verbosity::Verbose;
    const bool bQuiet = o.verbosity < Verbosity::Warnings;  // no warnings
    const bool bInfo = o.verbosity >= Verbosity::Normal;    // progress and the summary
    SetFFmpegLogging(bVerbose);
    // An interrupt also ends an input that waits on its file (a FIFO nobody writes, a stalled
    // pipe), while it is opened as well as while the graph runs.
    SetInputStopFlag(&g_bInterrupted);
    if (!o.threads && !bQuiet) WarnOfUnusableThreadsSetting();
    for (const std::string& output : AllOutputs(o))
        if (const int rc = CheckOutputIsSafe(o, output); rc != kExitOk) return rc;
    // What a live-paced output (a stream, HLS) befalls while the run goes on is said as it comes.
    SetOutputNoticeHandler(
        bQuiet ? std::function<void(const std::string&)>() : [](const std::string& sentence) {
            // On a terminal the progress line is cleared first; it is drawn again after.
            std::fprintf(stderr, "%sorvalen-mix: %s\n", isatty(STDERR_FILENO) != 0 ? "\r\033[K" : "",
                         sentence.c_str());
        });
    for (std::size_t i = 0; i < o.inputs.size(); ++i) {
        std::error_code ec;
        if (!o.inputs[i].bTestPattern && std::filesystem::is_directory(o.inputs[i].path, ec))
            return UsageError(Label(i, o.inputs[i]) + " is a folder, not a video file");
    }
    // The folder save writes scenes into, opened once for the whole run.
    CSceneFolder sceneFolder;
    if (o.sceneFolder) {
        std::string why;
        if (!sceneFolder.Open(*o.sceneFolder, &why)) {
            std::fprintf(stderr, "orvalen-mix: %s\n", why.c_str());
            return kExitFailure;
        }
    }

    // Offline (the default: every input is a file or a pattern): virtual time, every sample in
    // stream-time order as fast as the mixer and the writer take it, also into a pipe, whose
    // reader then paces the run. Live (--realtime, a preview, or commands steering the mix as it
    // runs): real time.
    const bool bSteered = o.bControl || o.controlPort.has_value();
    // Network streams and capture devices come on their own clock: the run is live.
    const bool bAnyLiveInput =
        std::any_of(o.inputs.begin(), o.inputs.end(), [](const InputArg& in) { return in.bLive; });
    // So do streams and HLS out: their peers take the frames in real time.
    const std::vector<std::string> outputs = AllOutputs(o);
    const bool bAnyLiveOutput = std::any_of(outputs.begin(), outputs.end(), [](const std::string& output) {
        const OutputKind* pKind = FindOutputKind(output);
        return pKind != nullptr && pKind->bLivePaced;
    });
    const bool bOffline =
        !o.bRealtime && pPreview == nullptr && !bSteered && !bAnyLiveInput && !bAnyLiveOutput;
    std::optional<CVirtualTime> virtualTime;
    std::shared_ptr<CSampleScheduler> scheduler;
    if (bOffline) {
        virtualTime.emplace();
        scheduler = std::make_shared<CSampleScheduler>();
    }

    // The mixer, from its registered class or the module beside the tool, and the sources,
    // each connected to the mixer's free input.
    MixGraph mix;
    InputSettings inputSettings;
    inputSettings.pScheduler = scheduler;
    inputSettings.decoderThreads = DecoderThreadsPerInput(o);
    inputSettings.bVerbose = bVerbose;
    GraphFailure failure;
    const bool bBuilt = AddMixerAndInputs(o, &inputSettings, &mix, &failure);
    const std::string& warning = inputSettings.mixerWarning;
    if (!warning.empty() && !bQuiet) std::fprintf(stderr, "orvalen-mix: %s\n", warning.c_str());
    if (failure.bInterrupted) {
        std::fprintf(stderr, "orvalen-mix: %s\n", failure.sentence.c_str());
        return kExitInterrupted;
    }
    if (!bBuilt) return Fail(failure.sentence, failure.hr);
    if (bVerbose) std::fprintf(stderr, "orvalen-mix: %s\n", inputSettings.mixerOrigin.c_str());
    const ComPtr<CFilterGraph>& graph = mix.pGraph;
    const ComPtr<IOrvalenControl>& control = mix.pControl;
    const ComPtr<IBaseFilter>& mixer = mix.pMixer;
    const ComPtr<IOrvalenLayerEffects>& effects = mix.pEffects;
    std::vector<Input>& inputs = mix.inputs;
    HRESULT hr = S_OK;
    const bool bAllStill = std::all_of(inputs.begin(), inputs.end(),
                                       [](const Input& in) { return in.pFile && in.pFile->IsStillImage(); });
    if (bAllStill && !o.durationSeconds && !o.frames)
        return UsageError("every input is a still picture: give --duration or --frames for the length");

    // Picture-wide settings, then the sink.
    if (o.size) {
        const std::string size = std::to_string((*o.size)[0]) + "x" + std::to_string((*o.size)[1]);
        // The output has input 0's format; YUY2 packs two pixels in four bytes.
        const bool bYuy2 =
            !inputs.empty() && ((inputs[0].pPattern && o.inputs[0].pattern.format == PixelLayout::Yuy2) ||
                                (inputs[0].pFile && inputs[0].pFile->Format().format == PixelLayout::Yuy2));
        if (bYuy2 && (*o.size)[0] % 2 != 0)
            return UsageError("--size " + size +
                              ": the output is YUY2 (input 0's format), and YUY2 needs an even width");
        hr = control->SetOutputSize((*o.size)[0], (*o.size)[1]);
        if (FAILED(hr)) return Fail("--size " + size + ": the mixer refused the size", hr);
    }
    if (o.background) (void)control->SetBackgroundColor(*o.background);

    // A preview without -o writes no file: its sink keeps only the count and the limits.
    const bool bWritesFile = pPreview == nullptr || o.bOutputGiven;
    std::optional<std::string> audioPath;
    if (bWritesFile) {
        if (const int exitCode = ChooseAudio(o, !bInfo, &audioPath); exitCode != kExitOk) return exitCode;
    }
    // A part of the run: the sink counts from the part's first frame, every input starts at the
    // picture it shows there, and the part ends where asked (or with the run).
    const REFERENCE_TIME rtOutputFrame = OutputFrameTime(o, mix);
    std::optional<PartFrames> part;
    if (o.part) {
        std::optional<std::int64_t> nRunFrames = o.frames;
        const double outputSeconds = static_cast<double>(rtOutputFrame) / UNITS;
        if (o.durationSeconds)
            nRunFrames = std::max<std::int64_t>(1, std::llround(*o.durationSeconds / outputSeconds));
        if (const RunLength length = LengthOfInputs(inputs, o.bLoop, o.bShortest);
            !nRunFrames && length.rtStated)
            nRunFrames = std::max<std::int64_t>(
                1, std::llround(static_cast<double>(*length.rtStated) / UNITS / outputSeconds));
        PartFrames frames;
        std::string why;
        const bool bAnyMp4 = std::any_of(outputs.begin(), outputs.end(),
                                         [](const std::string& out) { return HasExtension(out, ".mp4"); });
        const std::int64_t nGrid = bAnyMp4 ? FileKeyFrameInterval(o.encoder) : 1;
        if (rtOutputFrame <= 0 || !ResolvePart(*o.part, rtOutputFrame, nRunFrames, nGrid, &frames, &why))
            return UsageError(why.empty() ? "--range: input 0 has no frame rate" : why);
        part = frames;
        const std::int64_t nComposeFrom = ComposingStart(o, part->nFirst, rtOutputFrame);
        if (!SeekInputs(o, &mix, nComposeFrom * rtOutputFrame, &failure))
            return Fail(failure.sentence, failure.hr);
    }
    std::optional<std::int64_t> partLength;
    if (part && part->nEnd) partLength = *part->nEnd - part->nFirst;
    const OutputLimits limits{part ? partLength : o.frames, part ? std::nullopt : o.durationSeconds,
                              part ? std::optional<std::int64_t>(part->nFirst) : std::nullopt};
    if (!AddOutputs(o, bWritesFile, !bOffline, audioPath, limits, pPreview, &mix, &failure))
        return Fail(failure.sentence, failure.hr);
    const ComPtr<CFrameSinkFilter>& sink = mix.pSink;
    const ComPtr<CVideoRenderer>& preview = mix.pPreview;
    const std::string outLabel = "output " + o.output;
    const VideoFormat outFormat = sink->Format();
    if (part && outFormat.rtFrame != rtOutputFrame)
        return Fail("the output's frame rate is not input 0's, so the part cannot be placed", E_UNEXPECTED);
    const REFERENCE_TIME rtPartStart =
        part ? ComposingStart(o, part->nFirst, rtOutputFrame) * rtOutputFrame : 0;
    if (bOffline) {
        // The logo strip's place follows the frames' times, so that a part shows it where the
        // whole run does; each frame composed (at most the frame limit's rate) moves it a pixel.
        ComPtr<IOrvalenTimeline> timeline;
        hr = mixer->QueryInterface(IID_IOrvalenTimeline,
                                   reinterpret_cast<void**>(timeline.ReleaseAndGetAddressOf()));
        if (SUCCEEDED(hr)) hr = timeline->SetLogoFrameTime(ComposedFrameTime(o, outFormat.rtFrame));
        if (FAILED(hr) && part) return Fail("the mixer cannot place its logo by stream time", hr);
    }
    const FrameRate outRate = RateFromFrameTime(outFormat.rtFrame);
    const double frameSeconds = static_cast<double>(outRate.den) / static_cast<double>(outRate.num);

    // Layer settings: keyframes, applied for time 0 now and then for the stream time of each
    // frame (offline: at each sample's turn; live: by the loop below).
    std::vector<std::array<int, 2>> sizes;
    for (const Input& in : inputs) sizes.push_back({in.nWidth, in.nHeight});
    const std::array<int, 2> outputSize{outFormat.nWidth, std::abs(outFormat.nHeight)};
    // orvalen-mix's own layer defaults (filtered sampling) go first, so that the command line's
    // values win; a mixer without the effects keeps its own.
    std::vector<LayerChange> changes =
        effects ? ToolDefaultChanges(static_cast<int>(inputs.size())) : std::vector<LayerChange>{};
    changes.insert(changes.end(), o.changes.begin(), o.changes.end());
    CLayerAnimation animation(changes, o.ease, sizes, outputSize, o.keyEases);
    {
        int index = 0;
        std::string what;
        hr = animation.ApplyAt(control.Get(), static_cast<double>(rtPartStart) / UNITS, &index, &what);
        if (FAILED(hr)) return Fail(LayerRefusal(index, what), hr);
    }

    // The run's length, when it is known: --duration or --frames, else the longest input that has
    // one (the shortest with --shortest). Files that end have a length; patterns, still pictures
    // and files played with --loop have none.
    std::optional<std::int64_t> total = o.frames;
    if (o.durationSeconds) total = std::max<std::int64_t>(1, std::llround(*o.durationSeconds / frameSeconds));
    if (part) total = partLength;
    const bool bLengthGiven = total.has_value();
    const RunLength inputsLength = LengthOfInputs(inputs, o.bLoop, o.bShortest);
    auto framesOf = [frameSeconds](REFERENCE_TIME rt) {
        return std::max<std::int64_t>(1, std::llround(static_cast<double>(rt) / UNITS / frameSeconds));
    };
    if (!bLengthGiven && inputsLength.rtStated) {
        total = framesOf(*inputsLength.rtStated);
        sink->SetStatedLength(*total);
    }
    // A file's stated length loses the jumps found in its times as it is read: the output's
    // length follows (any thread: the offline turns, the live loop).
    std::atomic<std::int64_t> nStatedFrames{total.value_or(0)};
    auto followStatedLength = [&] {
        if (bLengthGiven || !inputsLength.rtStated) return;
        const RunLength now = LengthOfInputs(inputs, o.bLoop, o.bShortest);
        if (!now.rtStated) return;
        const std::int64_t n = framesOf(*now.rtStated);
        if (nStatedFrames.exchange(n) != n) sink->SetStatedLength(n);
    };
    // Offline, an endless run into a file would fill the disk in minutes: a length must be given.
    if (bOffline && bWritesFile && o.output != "-" && !bLengthGiven && inputsLength.nEnding == 0)
        return UsageError(o.bLoop
                              ? "with --loop no input ends: give --duration or --frames for the length"
                              : "no input has a length (test patterns and still pictures have none): give "
                                "--duration or --frames");
    // Patterns and stills go on while the files that end play; the run ends with the last of them.
    const bool bHoldsWithoutEnd = std::any_of(inputs.begin(), inputs.end(),
                                              [&o](const Input& in) { return !EndsByItself(in, o.bLoop); });
    CEndWithTheFiles endWithTheFiles(
        inputs, bLengthGiven || o.bShortest || !bHoldsWithoutEnd ? 0 : inputsLength.nEnding);

    StreamFailure streamFailure;
    auto endForShortest = [&](std::size_t i, REFERENCE_TIME rtEnd) {
        // Still pictures and patterns never end the run; a file that delivered more than one frame does.
        if (o.bShortest && inputs[i].pFile && !inputs[i].pFile->IsStillImage() &&
            inputs[i].pFile->FramesDelivered() > 1)
            sink->EndAt(rtEnd);
    };
    if (scheduler) {
        scheduler->SetTurnCallback([&](const CSampleScheduler::Turn& turn) {
            // The counter reaches a time once the last sample of that time goes, so the frame for
            // that instant is made with every input's picture of it in place.
            if (turn.bLastOfTime) CVirtualTime::MoveTo(turn.rtStart);
            followStatedLength();
            if (turn.bEnd) {
                endForShortest(static_cast<std::size_t>(turn.nStream), turn.rtStart);
                endWithTheFiles.OnEnded(static_cast<std::size_t>(turn.nStream), turn.rtStart, sink.Get());
                return;
            }
            int index = 0;
            std::string what;
            const HRESULT hrApply =
                animation.ApplyAt(control.Get(), static_cast<double>(turn.rtStart) / UNITS, &index, &what);
            if (FAILED(hrApply)) streamFailure.Set(LayerRefusal(index, what), hrApply);
        });
    }

    // --control-port: listening before the graph starts, so that a port in use fails the run
    // before anything is written; commands are taken once the graph runs.
    // Commands start from the layers' values at time 0, so that "layer 1 fit=contain" keeps the
    // scale the command line gave layer 1. Standard input, the port and the live keyframes share
    // the one record, which save writes.
    CommandLayers commandLayers{sizes, outputSize, {}};
    for (std::size_t i = 0; i < inputs.size(); ++i)
        commandLayers.given.push_back(animation.ValuesAt(static_cast<int>(i), 0.0));
    CLayerRecord layerRecord(std::move(commandLayers));
    std::unique_ptr<CControlServer> controlServer;
    if (o.controlPort) {
        const int rc = OpenControlPort(
            o, mix, &layerRecord, CommandQueries(o, mix, sceneFolder, frameSeconds), bQuiet, &controlServer);
        if (rc != kExitOk) return rc;
    }

    if (bVerbose) {
        std::fprintf(stderr, "orvalen-mix: the graph:\n%s", graph->Dump().c_str());
        std::fprintf(stderr, "orvalen-mix: output: %s, %s\n", DescribeVideoFormat(outFormat).c_str(),
                     bOffline ? "offline (as fast as it goes)" : "live (real time)");
    }

    if (!bOffline) {
        // Live, the clock starts only once every file has decoded its first frame: opening a
        // decoder and decoding the first frame takes tens of milliseconds a file, and sixteen of
        // them at once would make the first frames late (and dropped) before the run begins.
        hr = graph->Pause();
        FILTER_STATE state = State_Stopped;
        // Asked in short steps, so that an interrupt meanwhile is seen at once.
        constexpr DWORD kStep = 100;
        for (DWORD waited = 0; SUCCEEDED(hr) && waited < kCueMilliseconds; waited += kStep) {
            hr = graph->GetState(kStep, &state);
            if (hr != VFW_S_STATE_INTERMEDIATE || g_bInterrupted.load()) break;
        }
        if (hr == VFW_S_STATE_INTERMEDIATE && bVerbose && !g_bInterrupted.load())
            std::fprintf(stderr, "orvalen-mix: an input was not ready after %lu ms; starting anyway\n",
                         static_cast<unsigned long>(kCueMilliseconds));
        if (FAILED(hr)) {
            (void)graph->Stop();
            if (g_bInterrupted.load()) return InterruptedBeforeStart(outLabel);
            // The writer opens as the graph pauses: a stream that cannot be reached says so.
            if (FAILED(sink->WriteResult()))
                return Fail(outLabel + ": " + sink->LastError(), sink->WriteResult());
            return Fail("the graph could not start", hr);
        }
    }
    // The preview shows the frames the file gets, none past its end.
    auto endPreviewWithTheFile = [&] {
        if (const std::optional<std::int64_t> limit = sink->FrameLimit(); preview && limit)
            preview->SetEndTime(*limit * outFormat.rtFrame);
    };
    hr = graph->Run();
    endPreviewWithTheFile();
    if (FAILED(hr)) {
        (void)graph->Stop();
        if (g_bInterrupted.load()) return InterruptedBeforeStart(outLabel);
        if (FAILED(sink->WriteResult()))
            return Fail(outLabel + ": " + sink->LastError(), sink->WriteResult());
        return Fail("the graph could not start", hr);
    }
    if (bInfo && !bLengthGiven && inputsLength.nEnding == 0)
        std::fprintf(stderr,
                     "orvalen-mix: no input ends and no --duration or --frames: press Ctrl-C to stop\n");

    // --control: commands from standard input while the graph runs, answered on standard output
    // unless that carries the raw frames.
    // --preview: p opens the mixer's property frame beside the window, until the run ends.
    std::unique_ptr<CMixerPropertiesKey> properties;
    if (pPreview != nullptr) properties = std::make_unique<CMixerPropertiesKey>(pPreview, mixer.Get());
    std::unique_ptr<CControlReader> commands;
    if (o.bControl) {
        commands = std::make_unique<CControlReader>(
            control.Get(), static_cast<int>(o.inputs.size()), STDIN_FILENO, o.output == "-" ? stderr : stdout,
            &layerRecord, CommandQueries(o, mix, sceneFolder, frameSeconds));
        commands->Start();
    }
    if (controlServer) controlServer->Start();

    std::FILE* pProgressReport = nullptr;
    if (o.progressTarget) {
        std::string why;
        pProgressReport = OpenProgressReport(*o.progressTarget, &why);
        if (pProgressReport == nullptr) {
            (void)graph->Stop();
            return Fail(why, HResultFromErrno(errno));
        }
    }
    CProgress progress(!bInfo                       ? CProgress::Line::None
                       : isatty(STDERR_FILENO) != 0 ? CProgress::Line::Terminal
                                                    : CProgress::Line::Log,
                       pProgressReport);
    CTimeJumpReport jumps(o, inputs, bQuiet);
    CLostInputs lostInputs(o, inputs, bQuiet ? nullptr : &progress);
    int exitCode = kExitOk;
    HRESULT hrStream = S_OK;
    bool bClosedByViewer = false;
    for (;;) {
        if (g_bInterrupted.load()) {
            exitCode = kExitInterrupted;
            break;
        }
        if (streamFailure.bSet.load()) {
            exitCode = kExitFailure;
            break;
        }
        if (PollViewer(pPreview, graph.Get()) == ViewerRequest::Quit) {
            bClosedByViewer = true;
            break;
        }
        // With a preview the graph completes only at the end of the stream; a limit reached
        // by the sink ends the run all the same.
        if (pPreview != nullptr && sink->Completed()) break;
        CRefTime now;
        const double seconds = SUCCEEDED(sink->StreamTime(now)) ? static_cast<double>(now) / UNITS : 0.0;
        const std::int64_t written = sink->FramesWritten();
        jumps.SayNew(&progress);
        endPreviewWithTheFile();
        if (!bOffline) followStatedLength();
        if (total && !bLengthGiven) total = nStatedFrames.load();
        if (!bOffline) {
            int index = 0;
            std::string what;
            hr = layerRecord.ApplyKeyframes(&animation, control.Get(), seconds, &index, &what);
            if (FAILED(hr)) streamFailure.Set(LayerRefusal(index, what), hr);
            for (std::size_t i = 0; i < inputs.size(); ++i)
                if (inputs[i].pFile && inputs[i].pFile->Ended()) {
                    endForShortest(i, inputs[i].pFile->EndTime());
                    endWithTheFiles.OnEnded(i, inputs[i].pFile->EndTime(), sink.Get());
                }
        }
        progress.Update(written, bOffline ? static_cast<double>(written) * frameSeconds : seconds,
                        sink->FrameLimit() ? sink->FrameLimit() : total, frameSeconds, lostInputs.Update());
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        const LONG wait = !bOffline && animation.ChangesAfter(seconds) ? 10 : 100;
        if (graph->GetEvent(&code, &p1, &p2, wait) != S_OK) continue;
        if (code == EC_COMPLETE && sink->Completed()) break;
        if (code == EC_USERABORT) {
            exitCode = kExitInterrupted;
            break;
        }
        if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED) {
            hrStream = static_cast<HRESULT>(p1);
            exitCode = kExitFailure;
            break;
        }
    }
    if (commands) commands->Stop();
    if (controlServer) controlServer->Stop();
    properties.reset();
    HRESULT hrFinish = EndRun(mix, exitCode == kExitInterrupted);
    if (exitCode == kExitOk && g_bInterrupted.load()) exitCode = kExitInterrupted;  // while finishing
    if (exitCode == kExitInterrupted && hrFinish == E_ABORT) {
        // The output stopped taking frames (a pipe nobody reads): said, but still an interrupt.
        std::fprintf(stderr, "orvalen-mix: %s: %s\n", outLabel.c_str(), sink->LastError().c_str());
        hrFinish = S_OK;
    }
    progress.Finish(sink->FramesWritten(), static_cast<double>(sink->FramesWritten()) * frameSeconds);
    const double wallSeconds = progress.Elapsed();
    jumps.SayNew(&progress);
    if (!bQuiet) SayWhereInputsEndedEarly(o, inputs);

    if (streamFailure.bSet.load()) return Fail(streamFailure.sentence, streamFailure.hr);
    if (exitCode == kExitFailure && hrStream != S_OK) {
        if (FAILED(sink->WriteResult()))
            return Fail(outLabel + ": " + sink->LastError(), sink->WriteResult());
        for (std::size_t i = 0; i < inputs.size(); ++i)
            if (inputs[i].pFile && FAILED(inputs[i].pFile->StreamResult())) {
                const std::string why = inputs[i].pFile->StreamError();
                return Fail(Label(i, o.inputs[i]) + ": " +
                                (why.empty() ? "the stream failed" : WithoutPath(why, o.inputs[i].path)),
                            inputs[i].pFile->StreamResult());
            }
        return Fail("the stream stopped", hrStream);
    }
    if (FAILED(hrFinish)) return Fail(outLabel + ": " + sink->LastError(), hrFinish);
    if (exitCode == kExitFailure) return exitCode;

    // Live runs count what real time cost: frames the sources dropped as late, and slots that
    // repeated a picture because frames came late (the writer or the inputs fell behind).
    const std::int64_t n = sink->FramesWritten();
    std::int64_t dropped = 0;
    for (const Input& in : inputs)
        if (in.pFile) dropped += in.pFile->FramesDropped();
    // Input 0 sets the output's pace, so a slot that no frame reached is input 0's frame come late
    // (or made late); a full writer queue is the writer's.
    // Once input 0 has ended, the other inputs' own rates pace the frames: the repeats between them
    // are not late.
    const bool bInput0Ended = !inputs.empty() && inputs[0].pFile && inputs[0].pFile->Ended();
    const std::int64_t repeatedLate = bInput0Ended
                                          ? sink->FramesRepeatedLateBefore(inputs[0].pFile->EndTime())
                                          : sink->FramesRepeatedLate();
    const std::int64_t repeatedFull = sink->RepeatedWhenWriterFull();
    const std::int64_t repeated = repeatedLate + repeatedFull;
    const std::string lateParties = LateParties(o, inputs, repeatedLate, repeatedFull);
    const std::optional<std::int64_t> limit = sink->FrameLimit();
    // A preview that writes no file only shows; one stopped at its window is as short as asked.
    const bool bShort = exitCode == kExitOk && bWritesFile && !bClosedByViewer && limit && n < *limit;
    // More than 2 % of the frames, and more than the odd frame a loaded machine costs a short run.
    auto tooMany = [n](std::int64_t lost) { return lost * 50 > n && lost > 2; };
    const bool bLossy = !bOffline && bWritesFile && (tooMany(repeated) || tooMany(dropped));
    if (bInfo) {
        const double seconds = static_cast<double>(n) * frameSeconds;
        const char* how = exitCode == kExitInterrupted ? "interrupted; "
                          : bClosedByViewer            ? "stopped at the preview window; "
                                                       : "";
        if (bWritesFile)
            std::fprintf(
                stderr,
                "orvalen-mix: %swrote %lld frame%s (%.2f s of %s) to %s as %s, in %.2f s (%.2fx real time)\n",
                how, static_cast<long long>(n), n == 1 ? "" : "s", seconds,
                DescribeVideoFormat(outFormat).c_str(),
                o.output == "-" ? "standard output" : o.output.c_str(), sink->WriterDescription().c_str(),
                wallSeconds, wallSeconds > 0 ? seconds / wallSeconds : 0.0);
        else
            std::fprintf(stderr, "orvalen-mix: %smixed %lld frame%s (%.2f s of %s) into the preview\n", how,
                         static_cast<long long>(n), n == 1 ? "" : "s", seconds,
                         DescribeVideoFormat(outFormat).c_str());
        if (!warning.empty())
            std::fprintf(stderr,
                         "orvalen-mix: the mixer came from the module beside the tool, not from its "
                         "registration, which failed\n");
        if (preview) {
            const RendererStats st = preview->Stats();
            std::fprintf(stderr, "orvalen-mix: preview: %lld frames shown, %lld late, %lld dropped\n",
                         static_cast<long long>(st.nShown), static_cast<long long>(st.nLate),
                         static_cast<long long>(st.nDropped));
        }
        if (!bOffline && bWritesFile)
            std::fprintf(stderr,
                         "orvalen-mix: live: %lld frame%s repeated because frames came late, %lld input "
                         "frame%s dropped as late%s%s\n",
                         static_cast<long long>(repeated), repeated == 1 ? "" : "s",
                         static_cast<long long>(dropped), dropped == 1 ? "" : "s",
                         lateParties.empty() ? "" : ": ", lateParties.c_str());
    }
    if (exitCode == kExitOk && (bShort || bLossy)) {
        const std::string what = bShort ? "the output has " + std::to_string(n) + " of the " +
                                              std::to_string(*limit) + " frames asked for"
                                        : "more than 2 % of the frames were lost to real time";
        if (!o.bAllowDrops) {
            // A preview or --control run is live by nature: only --allow-drops is left to say.
            const bool bLiveByChoice = pPreview == nullptr && !bSteered;
            std::fprintf(
                stderr, "orvalen-mix: %s (%s; %s)\n", what.c_str(),
                bShort || lateParties.empty() ? "the writer or the inputs could not keep up"
                                              : lateParties.c_str(),
                bLiveByChoice ? "run without --realtime, or give --allow-drops" : "give --allow-drops");
            return kExitFailure;
        }
        if (bInfo) std::fprintf(stderr, "orvalen-mix: %s (allowed by --allow-drops)\n", what.c_str());
    }
    return exitCode;
}

}  // namespace orvalen_mix
