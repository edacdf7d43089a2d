#include "tools/mix/manual.h"

#include <sstream>
#include <vector>

#include "tools/mix/options.h"

namespace orvalen_mix {
namespace {

constexpr std::size_t kHelpWidth = 92;   // the longest line of --help
constexpr std::size_t kHelpColumn = 24;  // where an option's help starts

const char* const kSummary = "Mixes video inputs with the Orvalen mixer into one video file.";

// What the run does beyond its options, said after them in --help and in the manual.
const char* const kRunParagraphs[] = {
    "With no input, mixes a built-in demo scene for five seconds. Offline, the inputs are mixed in "
    "stream-time "
    "order as fast as the writer takes the frames, and two runs give the same file. Live (--realtime, "
    "--preview, --control), they deliver in real time and the mixer makes at most 30 frames a second (--rate "
    "sets another limit); frames lost to real time are counted.",
    "An output that is one of the inputs is refused; an existing output is replaced only with -y, or when "
    "you "
    "say so on a terminal.",
};

const char* const kExitCodes =
    "Exit codes: 0 done, 1 run-time failure (also: output exists, or live frames lost), 2 usage error, 130 "
    "interrupted by Ctrl-C, 143 by SIGTERM, 129 by a hang-up (the output is finalised and plays).";

std::vector<std::string> Paragraphs(const std::string& text)
{
    std::vector<std::string> paragraphs;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) paragraphs.push_back(line);
    return paragraphs;
}

// The words of `text` in lines of at most kHelpWidth characters: the first goes on from
// `column` (what the line holds already), the others start after `indent` spaces.
std::string Wrap(const std::string& text, std::size_t column, std::size_t indent)
{
    std::istringstream in(text);
    std::string out;
    bool bLineEmpty = true;
    for (std::string word; in >> word;) {
        if (!bLineEmpty && column + 1 + word.size() > kHelpWidth) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            bLineEmpty = true;
        }
        if (!bLineEmpty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        bLineEmpty = false;
    }
    return out + "\n";
}

// Spaces from `column` to `to`.
std::string PadTo(std::size_t column, std::size_t to)
{
    return std::string(column < to ? to - column : 0, ' ');
}

std::string OptionNames(const OptionRow& row)
{
    std::string names = row.shortName != 0 ? std::string("-") + row.shortName + ", " : "    ";
    names += std::string("--") + row.longName;
    if (row.value != nullptr) names += std::string(" ") + row.value;
    return names;
}

// man(7) text: backslashes and dashes escaped, and no line starting with a control character.
std::string Roff(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// Words joined by spaces, as a bash word list.
std::string Words(const std::vector<std::string>& words)
{
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

}  // namespace

std::string UsageText()
{
    std::string text = "Usage: orvalen-mix [options] [-i INPUT]... [-o OUTPUT]\n";
    text += std::string(kSummary) + "\n\n";
    for (const OptionRow& row : OptionRows()) {
        const std::string names = "  " + OptionNames(row);
        const std::vector<std::string> paragraphs = Paragraphs(row.help);
        if (names.size() + 2 <= kHelpColumn)
            text += names + PadTo(names.size(), kHelpColumn);
        else
            text += names + "\n" + PadTo(0, kHelpColumn);
        text += Wrap(paragraphs[0], kHelpColumn, kHelpColumn);
        // Further paragraphs (the layer keys, one each) are indented, their own lines hanging.
        for (std::size_t i = 1; i < paragraphs.size(); ++i)
            text += PadTo(0, kHelpColumn + 2) + Wrap(paragraphs[i], kHelpColumn + 2, kHelpColumn + 4);
    }
    text += "\n";
    for (const char* p : kRunParagraphs) text += Wrap(p, 0, 0);
    text += Wrap(kExitCodes, 0, 0);
    return text;
}

std::string ManualPage()
{
    std::string m;
    m += ".TH ORVALEN-MIX 1 \"\" \"" + Roff(VersionText().substr(0, VersionText().find('\n'))) +
         "\" \"User Commands\"\n";
    m += ".SH NAME\norvalen\\-mix \\- mix video inputs with the Orvalen mixer into one video file\n";
    m += ".SH SYNOPSIS\n.B orvalen\\-mix\n[\\fIoptions\\fR] [\\fB\\-i\\fR \\fIINPUT\\fR]... [\\fB\\-o\\fR "
         "\\fIOUTPUT\\fR]\n";
    m += ".SH DESCRIPTION\n" + Roff(kSummary) + "\n";
    for (const char* p : kRunParagraphs) m += ".PP\n" + Roff(p) + "\n";
    m += ".SH OPTIONS\n";
    for (const OptionRow& row : OptionRows()) {
        m += ".TP\n";
        if (row.shortName != 0) m += "\\fB\\-" + std::string(1, row.shortName) + "\\fR, ";
        m += "\\fB\\-\\-" + Roff(row.longName) + "\\fR";
        if (row.value != nullptr) m += " \\fI" + Roff(row.value) + "\\fR";
        m += "\n";
        const std::vector<std::string> paragraphs = Paragraphs(row.help);
        for (std::size_t i = 0; i < paragraphs.size(); ++i)
            m += (i > 0 ? ".br\n" : "") + Roff(paragraphs[i]) + "\n";
    }
    m += ".SH LAYER KEYS\nThe keys of \\fB\\-\\-layer\\fR and of the \\fBlayer\\fR command of "
         "\\fB\\-\\-control\\fR. "
         "Between keyframes, numbers move along their ease; switches and choices hold.\n";
    for (const LayerKeyRow& row : LayerKeys()) {
        m += ".TP\n\\fB" + Roff(row.name) + "=\\fR\\fI" + Roff(row.syntax) + "\\fR\n" + Roff(row.help) + "\n";
    }
    m += ".SH CONTROL COMMANDS\nWith \\fB\\-\\-control\\fR, one command a line on standard input:\n"
         ".TP\n\\fBlayer\\fR \\fIN KEY=VALUE\\fR...\nany of the layer keys; \\fBlayer\\fR "
         "\\fIN:KEY=VALUE:...\\fR "
         "works as well\n"
         ".TP\n\\fBvisible\\fR \\fIN\\fR \\fB0\\fR|\\fB1\\fR\nshows or hides input \\fIN\\fR\n"
         ".TP\n\\fBbackground\\fR \\fIRRGGBB\\fR\nthe background colour\n"
         ".PP\nEach line is answered with one line: \\fBok\\fR, or \\fBerror:\\fR and a sentence. "
         "Blank lines and lines starting with # are skipped.\n";
    m += ".SH EXIT STATUS\n" + Roff(kExitCodes) + "\n";
    m += ".SH EXAMPLES\n.nf\norvalen\\-mix \\-i talk.mp4 \\-i camera.mkv \\e\n"
         "    \\-\\-layer 1:fit=contain:scale=0.3,0.3:translate=0.33,\\-0.33,0 \\-o pip.mkv\n"
         "orvalen\\-mix \\-i studio.mp4 \\-i green.mp4 \\-\\-layer 1:key=00FF00:0.25 \\-o keyed.mkv\n.fi\n";
    return m;
}

std::string BashCompletion()
{
    std::vector<std::string> options;
    std::string cases;
    for (const OptionRow& row : OptionRows()) {
        std::vector<std::string> names{std::string("--") + row.longName};
        if (row.shortName != 0) names.push_back(std::string("-") + row.shortName);
        options.insert(options.end(), names.begin(), names.end());
        if (row.value == nullptr) continue;
        std::string pattern;
        for (const std::string& n : names) pattern += (pattern.empty() ? "" : "|") + n;
        const std::string what = row.completion != nullptr ? row.completion : "";
        if (what == "FILE")
            cases += "        " + pattern + ") _orvalen_mix_files ;;\n";
        else if (what == "DIR")
            cases += "        " + pattern + ") _orvalen_mix_folders ;;\n";
        else if (what == "INPUT")
            cases += "        " + pattern + ") _orvalen_mix_files \"$_orvalen_mix_patterns\" ;;\n";
        else if (what == "LAYER")
            cases += "        " + pattern + ") _orvalen_mix_layer ;;\n";
        else if (what == "EASE")
            cases += "        " + pattern + ") _orvalen_mix_ease ;;\n";
        else if (!what.empty())
            cases += "        " + pattern + ") _orvalen_mix_words \"" + what + "\" ;;\n";
        else
            cases += "        " + pattern + ") ;;\n";
    }
    // --layer's keys, --ease's KEY=, and the words each key takes.
    std::vector<std::string> keys, keyEases, choiceCases;
    for (const LayerKeyRow& row : LayerKeys()) {
        keys.push_back(std::string(row.name) + "=");
        keyEases.push_back(std::string(row.name) + "=");
        std::vector<std::string> words(row.choices.begin(), row.choices.end());
        if (row.form == KeyForm::Switch) words = {"0", "1"};
        if (row.bOff) words.push_back("off");
        if (!words.empty())
            choiceCases.push_back("            " + std::string(row.name) + ") words=\"" + Words(words) +
                                  "\" ;;\n");
    }
    keys.push_back("ease=");

    std::string s;
    s += "# bash completion for orvalen-mix, made from its option table: do not edit.\n";
    s += "_orvalen_mix_options=\"" + Words(options) + "\"\n";
    s += "_orvalen_mix_layer_keys=\"" + Words(keys) + "\"\n";
    s += "_orvalen_mix_eases=\"" + std::string(EaseWords()) + "\"\n";
    s += "_orvalen_mix_patterns=\"" + std::string(TestPatternWords()) + "\"\n";
    s += "_orvalen_mix_key_eases=\"" + Words(keyEases) + "\"\n";
    s += R"(
# bash splits words at ':' and '=', which --layer values and --opt=value are full of: the word
# being completed is taken whole from the line, and each candidate handed back loses the part
# before the last ':' or '=' that bash has split off already.
_orvalen_mix_reply()
{
    local prefix="${_orvalen_mix_cur%"${_orvalen_mix_cur##*[:=]}"}" c
    COMPREPLY=()
    for c in "$@"; do
        COMPREPLY+=("${c#"$prefix"}")
    done
}

_orvalen_mix_words()
{
    local -a found
    mapfile -t found < <(compgen -W "$1" -- "$_orvalen_mix_value")
    local c all=()
    for c in "${found[@]}"; do all+=("$_orvalen_mix_head$c"); done
    _orvalen_mix_reply "${all[@]}"
    [[ "${COMPREPLY[0]}" == *= ]] && compopt -o nospace 2>/dev/null
    return 0
}

# File names, and the words in $1 (test patterns) as well.
_orvalen_mix_files()
{
    local -a found
    mapfile -t found < <(compgen -W "${1-}" -- "$_orvalen_mix_value"; compgen -f -- "$_orvalen_mix_value")
    local c all=()
    for c in "${found[@]}"; do all+=("$_orvalen_mix_head$c"); done
    _orvalen_mix_reply "${all[@]}"
    compopt -o filenames 2>/dev/null
    return 0
}

# Folder names.
_orvalen_mix_folders()
{
    local -a found
    mapfile -t found < <(compgen -d -- "$_orvalen_mix_value")
    _orvalen_mix_reply "${found[@]}"
    compopt -o filenames 2>/dev/null
    return 0
}

# CURVE, or KEY=CURVE for one key.
_orvalen_mix_ease()
{
    if [[ "$_orvalen_mix_value" == *=* ]]; then
        _orvalen_mix_head+="${_orvalen_mix_value%%=*}="
        _orvalen_mix_value="${_orvalen_mix_value#*=}"
        _orvalen_mix_words "$_orvalen_mix_eases"
    else
        _orvalen_mix_words "$_orvalen_mix_eases $_orvalen_mix_key_eases"
    fi
}

# N:KEY=VALUE[:KEY=VALUE]...: keys after each ':', and the words a key takes after its '='.
_orvalen_mix_layer()
{
    local value="$_orvalen_mix_value" head="$_orvalen_mix_head"
    [[ "$value" != *:* ]] && return 0
    head+="${value%:*}:"
    local part="${value##*:}"
    if [[ "$part" == *=* ]]; then
        local key="${part%%=*}" words=""
        case "$key" in
)";
    for (const std::string& c : choiceCases) s += "    " + c;
    s += R"(            ease) words="$_orvalen_mix_eases" ;;
        esac
        _orvalen_mix_head="$head$key="
        _orvalen_mix_value="${part#*=}"
        _orvalen_mix_words "$words"
    else
        _orvalen_mix_head="$head"
        _orvalen_mix_value="$part"
        _orvalen_mix_words "$_orvalen_mix_layer_keys"
    fi
}

_orvalen_mix()
{
    local line="${COMP_LINE:0:COMP_POINT}" prev
    local -a tokens
    read -ra tokens <<< "$line"
    if [[ -z "$line" || "$line" == *[[:space:]] ]]; then
        _orvalen_mix_cur=""
        prev="${tokens[${#tokens[@]}-1]}"
    else
        _orvalen_mix_cur="${tokens[${#tokens[@]}-1]}"
        prev="${tokens[${#tokens[@]}-2]}"
    fi
    _orvalen_mix_head=""
    _orvalen_mix_value="$_orvalen_mix_cur"
    local option="$prev"
    if [[ "$_orvalen_mix_cur" == --*=* ]]; then
        option="${_orvalen_mix_cur%%=*}"
        _orvalen_mix_head="$option="
        _orvalen_mix_value="${_orvalen_mix_cur#*=}"
    elif [[ "$_orvalen_mix_cur" == -* ]]; then
        _orvalen_mix_words "$_orvalen_mix_options"
        return 0
    fi
    case "$option" in
)";
    s += cases;
    s += R"(        *) _orvalen_mix_words "$_orvalen_mix_options" ;;
    esac
}
complete -F _orvalen_mix orvalen-mix
)";
    return s;
}

}  // namespace orvalen_mix
