// The command lines of orvalen-mix --control against any text: each line of the input is parsed
// for a mix of three inputs. A refusal is always one sentence (not empty, no newline); an
// accepted line names an input that exists and values the mixer takes.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/mix/control.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t cb)
{
    const std::string text(reinterpret_cast<const char*>(pData), cb);
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        orvalen_mix::ControlCommand command;
        std::string error;
        if (!orvalen_mix::ParseControlCommand(line, 3, &command, &error)) {
            if (error.empty() || error.find('\n') != std::string::npos) std::abort();
            continue;
        }
        if (command.kind != orvalen_mix::ControlCommand::Kind::Layer) continue;
        const orvalen_mix::LayerChange& c = command.layer;
        if (c.index < 0 || c.index >= 3) std::abort();
        // Every value lies in its key's range and has the key's arity.
        for (std::size_t row = 0; row < orvalen_mix::LayerKeys().size(); ++row) {
            const auto& v = c.values.Row(row);
            if (!v) continue;
            const orvalen_mix::LayerKeyRow& key = orvalen_mix::LayerKeys()[row];
            if (v->size() != key.defaults.size()) std::abort();
            for (float f : *v)
                if (!std::isfinite(f) || f < key.fMin || f > key.fMax) std::abort();
        }
    }
    return 0;
}
