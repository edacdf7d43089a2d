// The keyframe eases: each curve at times where its value is worked out by hand, what parses,
// and which ease a keyframe takes (its own, its key's, the run's).
#include "tools/mix/easing.h"

#include <gtest/gtest.h>

#include "tools/mix/animation.h"
#include "tools/mix/options.h"

namespace {

using namespace orvalen_mix;

TEST(Ease, EachCurveAtHandWorkedTimes)
{
    struct {
        const char* curve;
        double t;
        double expected;
    } cases[] = {
        {"linear", 0.25, 0.25},
        {"step", 0.999, 0.0},
        {"step", 1.0, 1.0},
        {"ease-in", 0.5, 0.125},  // t^3
        {"ease-in", 0.2, 0.008},
        {"ease-out", 0.5, 0.875},  // 1 - (1 - t)^3
        {"ease-out", 0.2, 0.488},
        {"ease-in-out", 0.25, 0.0625},  // 4 t^3 below the middle
        {"ease-in-out", 0.5, 0.5},
        {"ease-in-out", 0.75, 0.9375},  // 1 - (2 - 2t)^3 / 2 above it
        // Equal inner control values on both axes: y = x, the straight line.
        {"cubic-bezier(0,0,1,1)", 0.3, 0.3},
        // CSS's "ease", (0.25, 0.1, 0.25, 1): at s = 1/2, x = 0.75 s - 0.75 s^2 + s^3 = 0.3125
        // and y = 0.3 s (1-s)^2 + 3 s^2 (1-s) + s^3 = 0.5375.
        {"cubic-bezier(0.25,0.1,0.25,1)", 0.3125, 0.5375},
        // x = s^3 is flat at the start, where Newton's steps alone go astray: at s = 0.1,
        // x = 0.001 and y = 3 s^2 (1-s) + s^3 = 0.028; at s = 1/2, x = 0.125 and y = 0.5.
        {"cubic-bezier(0,0,0,1)", 0.001, 0.028},
        {"cubic-bezier( 0, 0, 0, 1 )", 0.125, 0.5},
        // Below 0 on the way: (0.5, -1, 0.5, 0) at s = 1/4 gives x = 0.296875, y = -0.40625.
        {"cubic-bezier(0.5,-1,0.5,0)", 0.296875, -0.40625},
    };
    for (const auto& c : cases) {
        const auto ease = ParseEase(c.curve);
        ASSERT_TRUE(ease) << c.curve;
        EXPECT_NEAR(c.expected, ease->At(c.t), 1e-9) << c.curve << " at " << c.t;
        EXPECT_EQ(0.0, ease->At(0.0)) << c.curve;
        EXPECT_EQ(1.0, ease->At(1.0)) << c.curve;
    }
    for (const char* bad :
         {"", "fast", "cubic-bezier(1.5,0,0,1)", "cubic-bezier(0,0,-0.1,1)", "cubic-bezier(0,0,1)",
          "cubic-bezier(0,0,1,1", "cubic-bezier(0,0,1,x)", "cubic-bezier(0,0,1,1,1)"})
        EXPECT_FALSE(ParseEase(bad)) << bad;
}

LayerChange Alpha(double at, float alpha, std::optional<Ease> ease = std::nullopt)
{
    LayerChange c;
    c.atSeconds = at;
    c.values.Set("alpha", {alpha});
    c.values.Set("translate", {alpha, 0.0f, 0.0f});
    c.ease = ease;
    return c;
}

float AlphaAt(const CLayerAnimation& anim, double seconds)
{
    return anim.ValuesAt(0, seconds).Find("alpha")->at(0);
}

float XAt(const CLayerAnimation& anim, double seconds)
{
    return anim.ValuesAt(0, seconds).Find("translate")->at(0);
}

// A keyframe's own ease beats its key's, which beats the run's; each shapes the way into its
// keyframe. A curve that overshoots stops at the key's range.
TEST(Ease, AKeyframeTakesItsOwnEaseElseItsKeysElseTheRuns)
{
    const CLayerAnimation own({Alpha(0, 0), Alpha(2, 1, ParseEase("ease-in")), Alpha(4, 0)}, Ease::Linear, {},
                              {64, 48}, {{"alpha", Ease::Step}});
    EXPECT_FLOAT_EQ(0.125f, AlphaAt(own, 1.0)) << "the keyframe's own ease-in";
    EXPECT_FLOAT_EQ(0.125f, XAt(own, 1.0)) << "for every key of its option";
    EXPECT_FLOAT_EQ(1.0f, AlphaAt(own, 3.9)) << "alpha's step into the third keyframe";
    EXPECT_FLOAT_EQ(0.5f, XAt(own, 3.0)) << "the run's linear for translate";

    const CLayerAnimation before({Alpha(2, 1, ParseEase("ease-out"))}, Ease::Linear, {}, {64, 48});
    EXPECT_FLOAT_EQ(0.875f, XAt(before, 1.0))
        << "from the mixer's default at time 0, along the first keyframe's ease";

    const CLayerAnimation over({Alpha(0, 1), Alpha(1, 0, ParseEase("cubic-bezier(0.5,2,0.5,2)"))},
                               Ease::Linear, {}, {64, 48});
    EXPECT_LT(XAt(over, 0.5), 0.0f) << "translate may overshoot";
    EXPECT_EQ(0.0f, AlphaAt(over, 0.5)) << "alpha stops at 0";
}

TEST(Ease, TheCommandLineGivesEasesPerRunKeyAndKeyframe)
{
    const char* args[] = {"orvalen-mix",
                          "-i",
                          "test:bars",
                          "--ease",
                          "ease-in-out",
                          "--ease",
                          "alpha=step",
                          "--at",
                          "1",
                          "--layer",
                          "0:alpha=0.5:ease=cubic-bezier(0.4,0,0.2,1)"};
    MixOptions o;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(static_cast<int>(std::size(args)), args, &o, &error)) << error;
    EXPECT_EQ(Ease{Ease::Curve::InOut}, o.ease);
    ASSERT_EQ(1u, o.keyEases.size());
    EXPECT_EQ("alpha", o.keyEases[0].first);
    EXPECT_EQ(Ease::Step, o.keyEases[0].second);
    ASSERT_EQ(1u, o.changes.size());
    EXPECT_EQ(Ease::Bezier(0.4, 0, 0.2, 1), o.changes[0].ease);

    const std::pair<std::vector<const char*>, const char*> bad[] = {
        {{"--ease", "fast"}, "--ease fast: expected linear, step"},
        {{"--ease", "spin=step"}, "--ease spin=step: unknown key \"spin\""},
        {{"--ease", "alpha=cubic-bezier(2,0,0,1)"}, "--ease alpha=cubic-bezier(2,0,0,1): expected"},
        {{"-i", "test:bars", "--layer", "0:alpha=1:ease=slow"}, "--layer 0:alpha=1:ease=slow: ease expects"},
    };
    for (const auto& [list, message] : bad) {
        std::vector<const char*> argv{"orvalen-mix"};
        argv.insert(argv.end(), list.begin(), list.end());
        EXPECT_FALSE(ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &o, &error)) << message;
        EXPECT_EQ(0u, error.find(message)) << error;
    }
}

}  // namespace
