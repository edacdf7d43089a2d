// The documents made from the option table and the layer keys (OptionRows(), LayerKeys()):
// --help (UsageText in options.h), the manual page orvalen-mix.1 and the bash completion. All
// three are made from the same rows, so that they never disagree with each other or with what
// the parser takes. The build writes the last two with orvalen-mix-docs (manual_main.cpp).
#pragma once

#include <string>

namespace orvalen_mix {

// orvalen-mix.1 in man(7) markup.
std::string ManualPage();

// A bash completion script for orvalen-mix: options, the words their values take, file names,
// and --layer's N:KEY=VALUE with the keys and their choices.
std::string BashCompletion();

}  // namespace orvalen_mix
