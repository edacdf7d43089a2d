// The tool's command-line parser against any argument list: the input, split at newlines, is
// argv[1..]. Every list must give either options or one sentence naming what is wrong. Each line
// is also read as a --control command, which must parse or say why not.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/mix/control.h"
#include "tools/mix/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t cb)
{
    const std::string text(reinterpret_cast<const char*>(pData), cb);
    std::vector<std::string> args{"orvalen-mix"};
    for (std::size_t start = 0; start <= text.size() && args.size() < 64;) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        args.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    orvalen_mix::MixOptions options;
    std::string error;
    const bool ok =
        orvalen_mix::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &options, &error);
    if (!ok && error.empty()) std::abort();  // a refusal always says why
    if (ok && options.inputs.empty()) orvalen_mix::ApplyDemoScene(&options);
    for (std::size_t i = 1; i < args.size(); ++i) {
        orvalen_mix::ControlCommand command;
        error.clear();
        if (!orvalen_mix::ParseControlCommand(args[i], 3, &command, &error) && error.empty()) std::abort();
    }
    return 0;
}
