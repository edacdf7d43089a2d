// Changing a running mix: the layer settings of --layer and --control, applied through the
// mixer's IOrvalenControl, and the reader of --control commands.
//
// Commands, one per line, in the words of the --layer option:
//   layer N KEY=VALUE [KEY=VALUE]...   any key of the --layer table (layer_keys.h);
//                                      "layer N:KEY=VALUE:..." works as well
//   visible N 0|1                      shows or hides input N
//   background RRGGBB                  the background colour
// and commands that read the state back (answered "ok " and the values on the same line):
//   get layer N                        input N's placement, opacity, depth and visibility as
//                                      the mixer holds them, in the --layer keys
//   list inputs                        every input with its format and state
//   status                             the frames made so far, and those late and lost
// and one that keeps the state:
//   save NAME                          the live state as a scene file NAME(.json) in the run's
//                                      scene folder (scene_folder.h), answered "ok FILE"
// Each line is answered with one line: "ok" once the mixer took every value of the command, or
// "error: " and one sentence saying what was wrong. Blank lines and lines starting with '#' are
// skipped without an answer. A line that does not parse changes nothing; no line stops the mix.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "layers/orvalen_control.h"
#include "platform/com/comptr.h"
#include "tools/mix/animation.h"
#include "tools/mix/options.h"

namespace orvalen_mix {

// The layers that commands set: their pictures' sizes (which fit= needs) and the values each was
// given last, by the command line at time 0 and then by commands and keyframes, so that a
// command setting one of two keys that are set together (fit and scale) keeps the other as it was.
struct CommandLayers {
    std::vector<std::array<int, 2>> inputSizes;  // by input number; 0 x 0 when unknown
    std::array<int, 2> outputSize{};
    std::vector<LayerSettings> given;  // by input number, grown as commands come
    double seconds = 0.0;              // the stream time of the keyframes set last
};

// The run's side of the commands that read its state back: each gives the text answered after
// "ok ". Any thread may call them while the graph runs. Empty functions answer "error: ...".
struct MixQueries {
    std::function<std::string()> listInputs;
    std::function<std::string()> status;
    // Keeps the state as the scene `name` (already checked by SceneFileName) with the layers as
    // they are now; gives the whole answer line. Empty: the run has no scene folder.
    std::function<std::string(const std::string& name, const CommandLayers& now)> save;
};

struct ControlCommand {
    enum class Kind { None, Layer, Background, GetLayer, ListInputs, Status, Save };
    Kind kind = Kind::None;  // None: a blank or comment line, nothing to do
    LayerChange layer;       // for Layer; for GetLayer its index only
    COLORREF crBackground = 0;
    std::string name;  // for Save
};

// Parses one command line for a mix of nInputs inputs. On failure *pError holds one sentence that
// starts with the command's words ("layer 5: there are only 2 inputs (numbered from 0)").
bool ParseControlCommand(const std::string& line, int nInputs, ControlCommand* pCommand, std::string* pError);

// Applies a parsed command, the layer's keys in the table's order, or reads the state it asks
// for; returns the answer line without its newline ("ok", "ok " and values, or "error: ...").
// The keys before one the mixer refuses are set. pQueries may be null: no run to ask.
std::string RunControlCommand(IOrvalenControl* pControl, const ControlCommand& command,
                              CommandLayers* pLayers, const MixQueries* pQueries = nullptr);

// The one record of the values the tool has set on each layer, shared by every source of
// commands (--control's reader, the control port) and by the live run's keyframes, so that a
// command finds the keys it does not set as they are, whoever set them last, and save writes the
// layers as they are.
//
// Threads: any. m_mx guards the record and is held while a command or the keyframes are set on
// the mixer, so that the mixer and the record change together; a save writes its file after it
// has let go, so that a slow disk holds up neither the commands nor the keyframes.
class CLayerRecord {
public:
    explicit CLayerRecord(CommandLayers layers = {});

    // Answers one command line as the reader and the control port do; empty for a line that gets
    // no answer (blank, or a comment). pQueries may be null.
    std::string Answer(IOrvalenControl* pControl, int nInputs, const std::string& line,
                       const MixQueries* pQueries);

    // Sets the keyframes' values at `seconds` (CLayerAnimation::ApplyAt, the record's values
    // standing for the keys they leave alone) and records the keys they set.
    HRESULT ApplyKeyframes(CLayerAnimation* pAnimation, IOrvalenControl* pControl, double seconds,
                           int* pIndex, std::string* pWhat);

    // A copy of the record as it is.
    CommandLayers Now() const;

private:
    mutable std::mutex m_mx;
    CommandLayers m_layers;  // guarded by m_mx
};

// "scale=1,1 rotate=0,0,0 translate=0,0,0 alpha=1 depth=0 visible=1 matrix=...": input N's
// layer as the mixer holds it, in the --layer keys; false with *pError when the mixer refuses.
bool DescribeLayer(IOrvalenControl* pControl, int index, std::string* pText, std::string* pError);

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
// thread may call while the graph runs, and the record, which any thread may share. The queue is
// shared with the answer writer through a block owned jointly by this object and that thread.
class CControlReader {
public:
    static constexpr std::size_t kMaxLine = 64 * 1024;
    static constexpr std::size_t kMaxQueuedAnswers = 256;
    static constexpr std::chrono::milliseconds kAnswerDrainLimit{200};

    // pRecord: the layers' record, shared with the run (it must outlive the reader); null for one
    // of the reader's own.
    CControlReader(IOrvalenControl* pControl, int nInputs, int fdCommands, std::FILE* answers,
                   CLayerRecord* pRecord = nullptr, MixQueries queries = {});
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
    CLayerRecord m_ownRecord;  // when none is shared
    CLayerRecord* m_pRecord;
    MixQueries m_queries;
    std::atomic<bool> m_bStop{false};
    std::atomic<long> m_nAnswered{0};
    std::shared_ptr<AnswerQueue> m_pQueue;
    std::thread m_thread;
    std::thread m_writer;  // joined by Stop, or left to the process's end while blocked
};

}  // namespace orvalen_mix
