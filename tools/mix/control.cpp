#include "tools/mix/control.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>
#include <vector>

#include "tools/mix/scene_folder.h"

namespace orvalen_mix {
namespace {

std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string Join(const std::vector<std::string>& words, std::size_t from, const char* sep)
{
    std::string s;
    for (std::size_t i = from; i < words.size(); ++i) s += (i > from ? sep : "") + words[i];
    return s;
}

bool CheckIndex(const std::string& where, int index, int nInputs, std::string* pError)
{
    if (index < nInputs) return true;
    *pError = where + ": there " +
              (nInputs == 1 ? "is only 1 input" : "are only " + std::to_string(nInputs) + " inputs") +
              " (numbered from 0)";
    return false;
}

}  // namespace

bool ParseControlCommand(const std::string& line, int nInputs, ControlCommand* pCommand, std::string* pError)
{
    ControlCommand cmd;
    if (line.find('\0') != std::string::npos) {
        // Answered without echoing the line, since a NUL would cut the answer short.
        *pError = "a command line holds a NUL byte, which no command has";
        return false;
    }
    const std::vector<std::string> words = Words(line);
    if (words.empty() || words[0][0] == '#') {
        *pCommand = cmd;
        return true;
    }
    const std::string& verb = words[0];
    if (verb == "layer") {
        // "layer 1 alpha=0.3 translate=0.2,0,0" is "1:alpha=0.3:translate=0.2,0,0" of --layer.
        const std::string spec = Join(words, 1, ":");
        const std::string where = Join(words, 0, " ");
        if (words.size() < 3 && spec.find(':') == std::string::npos) {
            *pError = where + ": expected layer N KEY=VALUE... with N an input number";
            return false;
        }
        if (!ParseLayerSpec(spec, where, &cmd.layer, pError)) return false;
        if (cmd.layer.ease) {
            *pError = where + ": ease= belongs to --at keyframes; a command takes effect at once";
            return false;
        }
        if (!CheckIndex("layer " + std::to_string(cmd.layer.index), cmd.layer.index, nInputs, pError))
            return false;
        cmd.kind = ControlCommand::Kind::Layer;
    } else if (verb == "visible") {
        const std::string where = Join(words, 0, " ");
        if (words.size() != 3 ||
            !ParseLayerSpec(words[1] + ":visible=" + words[2], where, &cmd.layer, pError)) {
            *pError = where + ": expected visible N 0|1 with N an input number";
            return false;
        }
        if (!CheckIndex("visible " + words[1], cmd.layer.index, nInputs, pError)) return false;
        cmd.kind = ControlCommand::Kind::Layer;
    } else if (verb == "background") {
        const auto colour = words.size() == 2 ? ParseColour(words[1]) : std::nullopt;
        if (!colour) {
            *pError =
                Join(words, 0, " ") + ": expected background RRGGBB, red, green and blue in hexadecimal";
            return false;
        }
        cmd.kind = ControlCommand::Kind::Background;
        cmd.crBackground = *colour;
    } else if (verb == "get") {
        const std::string where = Join(words, 0, " ");
        int index = -1;
        const char* first = words.size() == 3 ? words[2].c_str() : "";
        const auto [end, ec] = std::from_chars(first, first + std::strlen(first), index);
        if (words.size() != 3 || words[1] != "layer" || ec != std::errc() || *end != '\0' || index < 0) {
            *pError = where + ": expected get layer N with N an input number";
            return false;
        }
        if (!CheckIndex(where, index, nInputs, pError)) return false;
        cmd.kind = ControlCommand::Kind::GetLayer;
        cmd.layer.index = index;
    } else if (verb == "list" || verb == "status") {
        const bool bList = verb == "list";
        if (bList ? words.size() != 2 || words[1] != "inputs" : words.size() != 1) {
            *pError = Join(words, 0, " ") + ": expected " + (bList ? "list inputs" : "status alone");
            return false;
        }
        cmd.kind = bList ? ControlCommand::Kind::ListInputs : ControlCommand::Kind::Status;
    } else if (verb == "save") {
        if (words.size() != 2) {
            *pError = Join(words, 0, " ") + ": expected save NAME, a scene name for the scene folder";
            return false;
        }
        std::string file;
        if (!SceneFileName(words[1], &file, pError)) return false;
        cmd.kind = ControlCommand::Kind::Save;
        cmd.name = words[1];
    } else {
        *pError = "unknown command \"" + verb +
                  "\" (use layer, visible, background, get layer, list inputs, status or save)";
        return false;
    }
    *pCommand = cmd;
    return true;
}

namespace {

std::string Numbers(const float* p, std::size_t n)
{
    std::string text;
    char number[32];
    for (std::size_t i = 0; i < n; ++i) {
        // Nine significant digits give back the same float when read.
        std::snprintf(number, sizeof number, "%.9g", static_cast<double>(p[i]));
        text += (i > 0 ? "," : "") + std::string(number);
    }
    return text;
}

std::string Query(const std::function<std::string()>& query)
{
    if (!query) return "error: this run cannot say that";
    return "ok " + query();
}

std::string Save(const std::string& name, const CommandLayers& now, const MixQueries* pQueries)
{
    if (pQueries == nullptr || !pQueries->save)
        return "error: save " + name +
               ": this run has no folder for saved scenes (start it with --scene-folder DIR)";
    return pQueries->save(name, now);
}

}  // namespace

bool DescribeLayer(IOrvalenControl* pControl, int index, std::string* pText, std::string* pError)
{
    float scale[2] = {}, rotate[3] = {}, translate[3] = {}, matrix[16] = {}, alpha = 0;
    BOOL depth = FALSE, visible = FALSE;
    HRESULT hr = pControl->GetScaling(index, &scale[0], &scale[1]);
    if (SUCCEEDED(hr)) hr = pControl->GetRotation(index, &rotate[0], &rotate[1], &rotate[2]);
    if (SUCCEEDED(hr)) hr = pControl->GetTranslation(index, &translate[0], &translate[1], &translate[2]);
    if (SUCCEEDED(hr)) hr = pControl->GetAlpha(index, &alpha);
    if (SUCCEEDED(hr)) hr = pControl->GetDepthTest(index, &depth);
    if (SUCCEEDED(hr)) hr = pControl->GetInputVisible(index, &visible);
    if (SUCCEEDED(hr)) hr = pControl->GetTransform(index, matrix);
    if (FAILED(hr)) {
        *pError =
            "layer " + std::to_string(index) + ": the mixer cannot say its settings: " + HResultName(hr);
        return false;
    }
    *pText = "scale=" + Numbers(scale, 2) + " rotate=" + Numbers(rotate, 3) +
             " translate=" + Numbers(translate, 3) + " alpha=" + Numbers(&alpha, 1) +
             " depth=" + (depth ? "1" : "0") + " visible=" + (visible ? "1" : "0") +
             " matrix=" + Numbers(matrix, 16);
    return true;
}

std::string RunControlCommand(IOrvalenControl* pControl, const ControlCommand& command,
                              CommandLayers* pLayers, const MixQueries* pQueries)
{
    HRESULT hr = S_OK;
    std::string what;
    switch (command.kind) {
        case ControlCommand::Kind::None:
            return "ok";
        case ControlCommand::Kind::GetLayer: {
            std::string text, error;
            if (!DescribeLayer(pControl, command.layer.index, &text, &error)) return "error: " + error;
            return "ok " + text;
        }
        case ControlCommand::Kind::ListInputs:
            return Query(pQueries != nullptr ? pQueries->listInputs : std::function<std::string()>());
        case ControlCommand::Kind::Status:
            return Query(pQueries != nullptr ? pQueries->status : std::function<std::string()>());
        case ControlCommand::Kind::Save:
            return Save(command.name, *pLayers, pQueries);
        case ControlCommand::Kind::Layer: {
            const auto index = static_cast<std::size_t>(command.layer.index);
            if (pLayers->given.size() <= index) pLayers->given.resize(index + 1);
            LayerSettings& given = pLayers->given[index];
            LayerSettings values = given;
            values.MergeFrom(command.layer.values);
            LayerTarget target{pControl, command.layer.index, {}, pLayers->outputSize};
            if (index < pLayers->inputSizes.size()) target.inputSize = pLayers->inputSizes[index];
            hr = ApplyLayerSettings(target, values, command.layer.values, &what);
            // Kept as given only once the mixer took every key of the command.
            if (SUCCEEDED(hr)) given = std::move(values);
            what = "layer " + std::to_string(command.layer.index) + ": the mixer refused " + what;
            break;
        }
        case ControlCommand::Kind::Background:
            hr = pControl->SetBackgroundColor(command.crBackground);
            what = "background: the mixer refused the colour";
            break;
    }
    if (SUCCEEDED(hr)) return "ok";
    return "error: " + what + ": " + HResultName(hr);
}

// ---------------------------------------------------------------------------------------------
// CLayerRecord

CLayerRecord::CLayerRecord(CommandLayers layers) : m_layers(std::move(layers)) {}

std::string CLayerRecord::Answer(IOrvalenControl* pControl, int nInputs, const std::string& line,
                                 const MixQueries* pQueries)
{
    ControlCommand command;
    std::string error;
    if (!ParseControlCommand(line, nInputs, &command, &error)) return "error: " + error;
    if (command.kind == ControlCommand::Kind::None) return {};
    // A save writes a copy taken under the lock, without it.
    if (command.kind == ControlCommand::Kind::Save) return Save(command.name, Now(), pQueries);
    const std::lock_guard lock(m_mx);
    return RunControlCommand(pControl, command, &m_layers, pQueries);
}

HRESULT CLayerRecord::ApplyKeyframes(CLayerAnimation* pAnimation, IOrvalenControl* pControl, double seconds,
                                     int* pIndex, std::string* pWhat)
{
    const std::lock_guard lock(m_mx);
    std::vector<std::pair<int, LayerSettings>> set;
    const HRESULT hr = pAnimation->ApplyAt(pControl, seconds, pIndex, pWhat, &m_layers.given, &set);
    for (const auto& [index, values] : set) {
        const auto i = static_cast<std::size_t>(index);
        if (m_layers.given.size() <= i) m_layers.given.resize(i + 1);
        m_layers.given[i].MergeFrom(values);
    }
    m_layers.seconds = seconds;
    return hr;
}

CommandLayers CLayerRecord::Now() const
{
    const std::lock_guard lock(m_mx);
    return m_layers;
}

// ---------------------------------------------------------------------------------------------
// CControlReader

struct CControlReader::AnswerQueue {
    std::mutex mx;
    std::condition_variable cvWork;  // the writer waits for answers or the end
    std::condition_variable cvRoom;  // the reader waits for room, Stop for the writer's end
    std::deque<std::string> lines;   // guarded by mx
    bool bEnd = false;               // guarded by mx: nothing more comes
    bool bDone = false;              // guarded by mx: the writer has ended
};

CControlReader::CControlReader(IOrvalenControl* pControl, int nInputs, int fdCommands, std::FILE* answers,
                               CLayerRecord* pRecord, MixQueries queries)
    : m_pControl(pControl),
      m_nInputs(nInputs),
      m_fdCommands(fdCommands),
      m_fdAnswers(fileno(answers)),
      m_pRecord(pRecord != nullptr ? pRecord : &m_ownRecord),
      m_queries(std::move(queries)),
      m_pQueue(std::make_shared<AnswerQueue>())
{
}

CControlReader::~CControlReader()
{
    Stop();
}

void CControlReader::Start()
{
    if (m_thread.joinable()) return;
    m_bStop.store(false);
    m_writer = std::thread(WriteAnswers, m_pQueue, m_fdAnswers);
    m_thread = std::thread([this] { ReadLoop(); });
}

void CControlReader::Stop()
{
    m_bStop.store(true);
    {
        // Taken once, so that a reader about to wait for room sees the flag or the wake-up.
        const std::lock_guard lock(m_pQueue->mx);
    }
    m_pQueue->cvRoom.notify_all();
    if (m_thread.joinable()) m_thread.join();
    if (!m_writer.joinable()) return;
    AnswerQueue& q = *m_pQueue;
    std::unique_lock lock(q.mx);
    q.bEnd = true;
    q.cvWork.notify_all();
    if (q.cvRoom.wait_for(lock, kAnswerDrainLimit, [&] { return q.bDone; })) {
        lock.unlock();
        m_writer.join();
    } else {
        // Blocked on a reader that does not read: what is queued is dropped, and the thread
        // ends with the process (or when its write fails).
        q.lines.clear();
        lock.unlock();
        m_writer.detach();
    }
}

void CControlReader::WriteAnswers(const std::shared_ptr<AnswerQueue>& pQueue, int fd)
{
    AnswerQueue& q = *pQueue;
    std::unique_lock lock(q.mx);
    bool bBroken = false;  // a write failed (the reader has gone): answers are dropped
    for (;;) {
        q.cvWork.wait(lock, [&] { return !q.lines.empty() || q.bEnd; });
        if (q.lines.empty()) break;
        std::string text = std::move(q.lines.front());
        q.lines.pop_front();
        q.cvRoom.notify_all();
        lock.unlock();
        text += '\n';
        for (std::size_t at = 0; !bBroken && at < text.size();) {
            const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                bBroken = true;
            else
                at += static_cast<std::size_t>(n);
        }
        lock.lock();
    }
    q.bDone = true;
    q.cvRoom.notify_all();
}

void CControlReader::Say(std::string answer)
{
    AnswerQueue& q = *m_pQueue;
    std::unique_lock lock(q.mx);
    q.cvRoom.wait(lock, [&] { return q.lines.size() < kMaxQueuedAnswers || m_bStop.load(); });
    if (q.lines.size() >= kMaxQueuedAnswers) return;  // stopping
    q.lines.push_back(std::move(answer));
    q.cvWork.notify_one();
    m_nAnswered.fetch_add(1);
}

void CControlReader::Answer(const std::string& line)
{
    std::string answer = m_pRecord->Answer(m_pControl.Get(), m_nInputs, line, &m_queries);
    if (!answer.empty()) Say(std::move(answer));
}

void CControlReader::ReadLoop()
{
    // poll with a short time-out rather than a blocking read, so that Stop is seen within a
    // tenth of a second while the other end of the pipe or terminal stays silent.
    std::string pending;
    bool bDiscarding = false;  // inside a line that grew past kMaxLine: skipped up to its end
    char buffer[4096];
    while (!m_bStop.load()) {
        pollfd pfd{m_fdCommands, POLLIN, 0};
        const int ready = poll(&pfd, 1, 100);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return;
        if (ready == 0) continue;
        const ssize_t n = read(m_fdCommands, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;  // end of input (or a read error): the mix goes on without commands
        for (ssize_t i = 0; i < n; ++i) {
            const char ch = buffer[i];
            if (ch == '\n') {
                if (!bDiscarding) Answer(pending);
                pending.clear();
                bDiscarding = false;
            } else if (!bDiscarding) {
                pending += ch;
                if (pending.size() > kMaxLine) {
                    pending.clear();
                    bDiscarding = true;
                    Say("error: a command line is longer than " + std::to_string(kMaxLine) + " bytes");
                }
            }
        }
    }
    // A last line without its newline still counts.
    if (!m_bStop.load() && !bDiscarding && !pending.empty()) Answer(pending);
}

}  // namespace orvalen_mix
