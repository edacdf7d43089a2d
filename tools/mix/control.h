// Changing a running mix: the layer settings of --layer and --control, applied through the
// mixer's IOrvalenControl, and the reader of --control commands.
//
// Commands, one per line, in the words of the --layer option:
//   layer N KEY=VALUE [KEY=VALUE]...   any key of the --layer table (layer_keys.h);
//                                      "layer N:KEY=VALUE:..." works as well
//   visible N 0|1                      shows or hides input N
//   background RRGGBB                  the background colour
// Each line is answered with one line: "ok" once the mixer took every value of the command, or
// "error: " and one sentence saying what was wrong. Blank lines and lines starting with '#' are
// skipped without an answer. A line that does not parse changes nothing; no line stops the mix.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "layers/orvalen_control.h"
#include "platform/com/comptr.h"
#include "tools/mix/options.h"

namespace orvalen_mix {

struct ControlCommand {
    enum class Kind { None, Layer, Background };
    Kind kind = Kind::None;  // None: a blank or comment line, nothing to do
    LayerChange layer;       // for Layer
    COLORREF crBackground = 0;
};

// Parses one command line for a mix of nInputs inputs. On failure *pError holds one sentence that
// starts with the command's words ("layer 5: there are only 2 inputs (numbered from 0)").
bool ParseControlCommand(const std::string& line, int nInputs, ControlCommand* pCommand, std::string* pError);

// The layers that commands set: their pictures' sizes (which fit= needs) and the values each was
// given last, by the command line at time 0 and then by commands, so that a command setting one
// of two keys that are set together (fit and scale) keeps the other as it was.
struct CommandLayers {
    std::vector<std::array<int, 2>> inputSizes;  // by input number; 0 x 0 when unknown
    std::array<int, 2> outputSize{};
    std::vector<LayerSettings> given;  // by input number, grown as commands come
};

// Applies a parsed command, the layer's keys in the table's order; returns the answer line
// without its newline ("ok" or "error: ..."). The keys before one the mixer refuses are set.
std::string RunControlCommand(IOrvalenControl* pControl, const ControlCommand& command,
                              CommandLayers* pLayers);

// Reads commands from a file descriptor on a thread of its own, applies each at once and writes
// its answer to the descriptor of `answers`, line by line as they come. Reading ends at end of
// input or at Stop; a line longer than kMaxLine is answered with an error and skipped.
//
// A reader of the answers that stops reading never holds up the run: answers are written by a
// thread of their own from a bounded queue (kMaxQueuedAnswers lines). While the queue is full,
// no further command is read, as a blocked pipe would do, but Stop still returns within a
// fraction of a second: it gives the writer kAnswerDrainLimit to write what is queued, then
// leaves a writer still blocked on its write to the process's end (never touched again).
//
// Threads: Start and Stop from the tool's thread; the reader calls IOrvalenControl, which any
// thread may call while the graph runs. The queue is shared with the answer writer through a
// block owned jointly by this object and that thread.
class CControlReader {
public:
    static constexpr std::size_t kMaxLine = 64 * 1024;
    static constexpr std::size_t kMaxQueuedAnswers = 256;
    static constexpr std::chrono::milliseconds kAnswerDrainLimit{200};

    CControlReader(IOrvalenControl* pControl, int nInputs, int fdCommands, std::FILE* answers,
                   CommandLayers layers = {});
    ~CControlReader();  // stops the thread
    CControlReader(const CControlReader&) = delete;
    CControlReader& operator=(const CControlReader&) = delete;

    void Start();
    void Stop();

    // Command lines answered so far (ok or error).
    long Answered() const { return m_nAnswered.load(); }

private:
    struct AnswerQueue;
    void ReadLoop();
    void Answer(const std::string& line);
    // Queues one answer line (without its newline), waiting for room unless stopping.
    void Say(std::string answer);
    static void WriteAnswers(const std::shared_ptr<AnswerQueue>& pQueue, int fd);

    ComPtr<IOrvalenControl> m_pControl;
    int m_nInputs;
    int m_fdCommands;
    int m_fdAnswers;
    CommandLayers m_layers;  // the reader thread's alone
    std::atomic<bool> m_bStop{false};
    std::atomic<long> m_nAnswered{0};
    std::shared_ptr<AnswerQueue> m_pQueue;
    std::thread m_thread;
    std::thread m_writer;  // joined by Stop, or left to the process's end while blocked
};

}  // namespace orvalen_mix
