// The option table and the table of layer keys drive everything the tool says and takes: every
// row is parsed, named by --help, the manual page and the completion, and every layer key is
// taken by --layer and by a --control command and reaches the mixer's setter for it. Then the
// "did you mean" of a mistyped option, and the completion script run by bash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "layers/orvalen_layer_effects.h"
#include "tools/mix/control.h"
#include "tools/mix/manual.h"
#include "tools/mix/options.h"

namespace {

using namespace orvalen_mix;

// A mixer that notes which setter each call reached, with the values it was given.
class CRecordingMixer final : public IOrvalenControl, public IOrvalenLayerEffects {
public:
    std::map<std::string, std::vector<float>> calls;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IOrvalenControl || riid == IID_IUnknown)
            *ppv = static_cast<IOrvalenControl*>(this);
        else if (riid == IID_IOrvalenLayerEffects)
            *ppv = static_cast<IOrvalenLayerEffects*>(this);
        else
            return E_NOINTERFACE;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives on the test's stack
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE SetInputVisible(int, BOOL v) override
    {
        return Note("SetInputVisible", {float(v)});
    }
    HRESULT STDMETHODCALLTYPE SetScaling(int, float x, float y) override
    {
        return Note("SetScaling", {x, y});
    }
    HRESULT STDMETHODCALLTYPE SetRotation(int, float x, float y, float z) override
    {
        return Note("SetRotation", {x, y, z});
    }
    HRESULT STDMETHODCALLTYPE SetTranslation(int, float x, float y, float z) override
    {
        return Note("SetTranslation", {x, y, z});
    }
    HRESULT STDMETHODCALLTYPE SetTransform(int, const float* m) override
    {
        return Note("SetTransform", {m, m + 16});
    }
    HRESULT STDMETHODCALLTYPE SetAlpha(int, float a) override { return Note("SetAlpha", {a}); }
    HRESULT STDMETHODCALLTYPE SetDepthTest(int, BOOL b) override { return Note("SetDepthTest", {float(b)}); }
    HRESULT STDMETHODCALLTYPE SetBackgroundColor(COLORREF) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetOutputSize(int, int) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetInputVisible(int, BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetScaling(int, float*, float*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRotation(int, float*, float*, float*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTranslation(int, float*, float*, float*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTransform(int, float*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAlpha(int, float*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDepthTest(int, BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputCount(int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputName(int, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputMediaType(int, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBackgroundColor(COLORREF*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputSize(int*, int*) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE SetCrop(int, int x, int y, int w, int h) override
    {
        return Note("SetCrop", {float(x), float(y), float(w), float(h)});
    }
    HRESULT STDMETHODCALLTYPE SetBlendMode(int, int mode) override
    {
        return Note("SetBlendMode", {float(mode)});
    }
    HRESULT STDMETHODCALLTYPE SetChromaKey(int, BOOL on, COLORREF key, float tolerance, float softness,
                                           float spill) override
    {
        return Note("SetChromaKey", {float(on), float(key & 0xFF), float(key >> 8 & 0xFF),
                                     float(key >> 16 & 0xFF), tolerance, softness, spill});
    }
    HRESULT STDMETHODCALLTYPE SetLumaKey(int, BOOL on, float low, float high, float softness) override
    {
        return Note("SetLumaKey", {float(on), low, high, softness});
    }
    HRESULT STDMETHODCALLTYPE SetCornerPin(int, const float* corners) override
    {
        return Note("SetCornerPin", {corners, corners + 8});
    }
    HRESULT STDMETHODCALLTYPE SetSamplingFilter(int, int filter) override
    {
        return Note("SetSamplingFilter", {float(filter)});
    }
    HRESULT STDMETHODCALLTYPE SetOutputRate(int, int) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetLogoVisible(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetCrop(int, int*, int*, int*, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBlendMode(int, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetChromaKey(int, BOOL*, COLORREF*, float*, float*, float*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetLumaKey(int, BOOL*, float*, float*, float*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCornerPin(int, float*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSamplingFilter(int, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputRate(int*, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetLogoVisible(BOOL*) override { return E_NOTIMPL; }

private:
    HRESULT Note(const char* what, std::vector<float> values)
    {
        calls[what] = std::move(values);
        return S_OK;
    }
};

// Which setter each key reaches, and what it receives for the row's example value.
const std::map<std::string, std::pair<std::string, std::vector<float>>> kSetterOf = {
    {"matrix", {"SetTransform", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.25f, 0, 0, 1}}},
    {"scale", {"SetScaling", {0.5f, 0.5f}}},
    {"fit", {"SetScaling", {0.75f, 1.0f}}},  // a 4:3 input contained in a 16:9 frame (see below)
    {"rotate", {"SetRotation", {0, 0.5f, 0}}},
    {"translate", {"SetTranslation", {0.25f, -0.25f, 0}}},
    {"alpha", {"SetAlpha", {0.5f}}},
    {"depth", {"SetDepthTest", {0}}},
    {"crop", {"SetCrop", {8, 8, 64, 48}}},
    {"pin", {"SetCornerPin", {0.1f, 0.1f, 0.9f, 0, 0, 1, 1, 0.9f}}},
    {"blend", {"SetBlendMode", {ORVALEN_BLEND_SCREEN}}},
    {"key", {"SetChromaKey", {1, 0, 255, 0, 0.25f, 0.1f, 0.5f}}},
    {"lumakey", {"SetLumaKey", {1, 0.1f, 1, 0.05f}}},
    {"filter", {"SetSamplingFilter", {ORVALEN_SAMPLING_NEAREST}}},
    {"visible", {"SetInputVisible", {0}}},
};

bool Parses(std::vector<const char*> args, MixOptions* o, std::string* error)
{
    args.insert(args.begin(), "orvalen-mix");
    return ParseCommandLine(static_cast<int>(args.size()), args.data(), o, error);
}

// The words of the completion's list of options, each between spaces.
std::string CompletedOptions(const std::string& completion)
{
    const std::string start = "_orvalen_mix_options=\"";
    const auto from = completion.find(start);
    if (from == std::string::npos) return "";
    const auto end = completion.find('"', from + start.size());
    return " " + completion.substr(from + start.size(), end - from - start.size()) + " ";
}

TEST(OptionTable, EveryRowIsParsedAndNamedByHelpManualAndCompletion)
{
    const std::string help = UsageText(), manual = ManualPage(),
                      completion = CompletedOptions(BashCompletion());
    for (const OptionRow& row : OptionRows()) {
        const std::string name = std::string("--") + row.longName;
        std::string roffName;
        for (char c : name) roffName += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(std::string::npos, help.find(name)) << name;
        EXPECT_NE(std::string::npos, manual.find("\\fB" + roffName + "\\fR")) << name;
        EXPECT_NE(std::string::npos, completion.find(" " + name + " ")) << name;
        EXPECT_EQ(row.value == nullptr, row.example == nullptr) << name << ": a value needs an example";
        // Each option, with its example value, in a run that has an input and ends any --at.
        std::vector<const char*> args{"-i", "test:bars", name.c_str()};
        if (row.example != nullptr) args.push_back(row.example);
        args.insert(args.end(), {"--layer", "0:alpha=1"});
        MixOptions o;
        std::string error;
        EXPECT_TRUE(Parses(args, &o, &error)) << name << ": " << error;
        if (row.shortName != 0) {
            const std::string shortName = std::string("-") + row.shortName;
            args[2] = shortName.c_str();
            EXPECT_TRUE(Parses(args, &o, &error)) << shortName << ": " << error;
            EXPECT_NE(std::string::npos, help.find(shortName + ", " + name)) << shortName;
        }
    }
}

TEST(OptionTable, EveryLayerKeyIsTakenByLayerAndByACommandAndReachesItsSetter)
{
    const std::string help = UsageText(), manual = ManualPage(), completion = BashCompletion();
    ASSERT_EQ(kSetterOf.size(), LayerKeys().size()) << "each key of the table is listed above";
    for (std::size_t row = 0; row < LayerKeys().size(); ++row) {
        const LayerKeyRow& key = LayerKeys()[row];
        const std::string name = key.name;
        SCOPED_TRACE(name);
        EXPECT_NE(std::string::npos, help.find(name + "=" + key.syntax));
        EXPECT_NE(std::string::npos, manual.find("\\fB" + name + "=\\fR"));
        EXPECT_NE(std::string::npos, completion.find(name + "="));

        const std::string spec = "0:" + name + "=" + key.example;
        MixOptions o;
        std::string error;
        ASSERT_TRUE(Parses({"-i", "test:bars", "--layer", spec.c_str()}, &o, &error)) << error;
        ASSERT_EQ(1u, o.changes.size());
        EXPECT_TRUE(o.changes[0].values.Row(row)) << "--layer sets the key";

        ControlCommand command;
        ASSERT_TRUE(ParseControlCommand("layer 0 " + name + "=" + key.example, 1, &command, &error)) << error;
        EXPECT_EQ(o.changes[0].values, command.layer.values) << "a command reads the key as --layer does";

        // Input 0 is 320x240 in a 320x180 frame, so that fit=contain narrows it to 3/4 of the width.
        CRecordingMixer mixer;
        CommandLayers layers{{{320, 240}}, {320, 180}, {}};
        EXPECT_EQ("ok", RunControlCommand(&mixer, command, &layers));
        const auto& [setter, values] = kSetterOf.at(name);
        ASSERT_EQ(1u, mixer.calls.count(setter)) << setter;
        const std::vector<float>& got = mixer.calls[setter];
        ASSERT_EQ(values.size(), got.size()) << setter;
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_FLOAT_EQ(values[i], got[i]) << setter << " [" << i << "]";
    }
}

// Values that each key refuses, said with the key's own words; keys that take "off" switch off.
TEST(OptionTable, NewKeysCheckTheirValues)
{
    const std::pair<const char*, const char*> bad[] = {
        {"0:crop=1,2,3", "crop expects four whole numbers"},
        {"0:crop=1.5,2,3,4", "crop expects"},
        {"0:crop=0,0,10,0", "W and H both 0"},
        {"0:crop=-1,0,10,10", "crop expects"},
        {"0:blend=overlay", "blend expects normal, add, subtract"},
        {"0:key=00FF0", "key expects RRGGBB"},
        {"0:key=00FF00:1.5", "key expects"},
        {"0:key=00FF00:0.1:0.1:0.1:0.1", "key expects"},
        {"0:lumakey=0.8,0.2", "LOW at most HIGH"},
        {"0:lumakey=0.2", "lumakey expects"},
        {"0:pin=0,0,1,0,0,1,1", "pin expects eight numbers"},
        {"0:filter=cubic", "filter expects nearest, bilinear or filtered"},
        {"0:alpah=1", "unknown key \"alpah\" (did you mean alpha?)"},
    };
    for (const auto& [spec, message] : bad) {
        MixOptions o;
        std::string error;
        EXPECT_FALSE(Parses({"-i", "test:bars", "--layer", spec}, &o, &error)) << spec;
        EXPECT_NE(std::string::npos, error.find(message)) << spec << " gave: " << error;
    }
    MixOptions o;
    std::string error;
    ASSERT_TRUE(Parses(
        {"-i", "test:bars", "--layer", "0:key=#10e020:0.3:depth=0", "--layer", "0:key=off:lumakey=off"}, &o,
        &error))
        << error;
    EXPECT_EQ((KeyValues{1, 0x10, 0xE0, 0x20, 0.3f, 0.1f, 0.5f}), *o.changes[0].values.Find("key"))
        << "the fields after the colour take ':', the rest their defaults";
    EXPECT_EQ(KeyValues{0.0f}, *o.changes[0].values.Find("depth")) << "and the next key goes on";
    EXPECT_EQ(0.0f, o.changes[1].values.Find("key")->at(0));
    EXPECT_EQ(0.0f, o.changes[1].values.Find("lumakey")->at(0));
}

TEST(OptionTable, AMistypedOptionGetsTheNearestName)
{
    const std::pair<std::vector<const char*>, const char*> cases[] = {
        {{"--durration", "2"}, "unknown option --durration (did you mean --duration?)"},
        {{"--ouput", "x.avi"}, "(did you mean --output?)"},
        {{"--backgruond=102030"}, "(did you mean --background?)"},
        {{"-size", "10x10"}, "(did you mean --size?)"},
        {{"--lop"}, "(did you mean --loop?)"},
        {{"--overwirte"}, "(did you mean --overwrite?)"},
    };
    for (const auto& [args, message] : cases) {
        MixOptions o;
        std::string error;
        EXPECT_FALSE(Parses(args, &o, &error)) << message;
        EXPECT_NE(std::string::npos, error.find(message)) << error;
        EXPECT_EQ(std::string::npos, error.find("see orvalen-mix --help")) << "the guess alone: " << error;
    }
    MixOptions o;
    std::string error;
    EXPECT_FALSE(Parses({"--bogus"}, &o, &error));
    EXPECT_EQ("unknown option --bogus (see orvalen-mix --help)", error) << "nothing near: no guess";
    for (const char* dashes : {"-", "--", "---"}) {
        EXPECT_FALSE(Parses({dashes}, &o, &error));
        EXPECT_EQ(std::string("unknown option ") + dashes + " (see orvalen-mix --help)", error);
    }
    EXPECT_EQ(1u, EditDistance("duration", "durtaion")) << "a swap of neighbours is one edit";
    EXPECT_EQ(3u, EditDistance("", "abc"));
}

// The script as bash runs it: COMP_LINE up to the cursor, the candidates bash would show.
std::vector<std::string> Complete(const std::string& script, const std::string& line)
{
    const std::string path = testing::TempDir() + "orvalen-mix-completion-" + std::to_string(getpid());
    std::ofstream(path) << script << R"(
COMP_LINE="$1"; COMP_POINT=${#COMP_LINE}
_orvalen_mix
printf '%s\n' "${COMPREPLY[@]}"
)";
    std::string quoted = "'";
    for (char c : line) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    std::vector<std::string> out;
    if (FILE* p = popen(("bash " + path + " " + quoted + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, p) != nullptr) {
            std::string s = buffer;
            if (!s.empty() && s.back() == '\n') s.pop_back();
            if (!s.empty()) out.push_back(s);
        }
        pclose(p);
    }
    std::remove(path.c_str());
    return out;
}

TEST(OptionTable, TheCompletionOffersOptionsValuesAndLayerKeys)
{
    const std::string script = BashCompletion();
    using Words = std::vector<std::string>;
    EXPECT_EQ((Words{"--duration"}), Complete(script, "orvalen-mix --dur"));
    EXPECT_EQ((Words{"rgb32", "rgb24", "rgb565"}), Complete(script, "orvalen-mix --format rgb"));
    EXPECT_EQ((Words{"rgb24"}), Complete(script, "orvalen-mix -i x.mkv --format rgb2"));
    EXPECT_EQ((Words{"rgb565"}), Complete(script, "orvalen-mix --format=rgb5"))
        << "after '=', as bash split it";
    EXPECT_EQ((Words{"scale="}), Complete(script, "orvalen-mix --layer 1:alpha=0.5:sc"))
        << "the key after the last ':'";
    EXPECT_EQ((Words{"contain", "cover"}), Complete(script, "orvalen-mix --layer 1:fit=co"));
    EXPECT_EQ((Words{"ease-in", "ease-in-out"}),
              Complete(script, "orvalen-mix --layer 1:alpha=1:ease=ease-i"));
    EXPECT_EQ((Words{"alpha="}), Complete(script, "orvalen-mix --ease alp"));
    EXPECT_EQ((Words{"ease-out"}), Complete(script, "orvalen-mix --ease alpha=ease-o"));
    EXPECT_TRUE(Complete(script, "orvalen-mix --size ").empty()) << "no words to offer for a size";
    EXPECT_EQ((Words{"checker"}), Complete(script, "orvalen-mix -i test:ch"))
        << "after the ':' bash split off";
}

}  // namespace
