// Layer keyframes: values between two --at times, before the first and after the last, steps,
// and the scaling that fit= adds.
#include "tools/mix/animation.h"

#include <gtest/gtest.h>

#include "tests/tools/mixer_fixture.h"

namespace {

using namespace orvalen_mix;
using LayerAnimationOnAMixer = orvalen_test::MixerTest;

// A key's values, empty when unset.
KeyValues Get(const LayerSettings& s, const char* key)
{
    const KeyValues* p = s.Find(key);
    return p != nullptr ? *p : KeyValues{};
}

LayerChange Key(double at, int index)
{
    LayerChange c;
    c.atSeconds = at;
    c.index = index;
    return c;
}

LayerChange Rotate(double at, float y)
{
    LayerChange c = Key(at, 0);
    c.values.Set("rotate", {0.0f, y, 0.0f});
    return c;
}

TEST(LayerAnimation, NumbersMoveLinearlyBetweenKeyframes)
{
    LayerChange a = Key(1.0, 0), b = Key(3.0, 0);
    a.values.Set("translate", {0.0f, 0.2f, 0.0f});
    a.values.Set("alpha", {1.0f});
    b.values.Set("translate", {0.4f, -0.2f, 1.0f});
    b.values.Set("alpha", {0.0f});
    const CLayerAnimation anim({a, b}, Ease::Linear, {{64, 48}}, {64, 48});
    const LayerSettings half = anim.ValuesAt(0, 2.0);
    const KeyValues t = Get(half, "translate");
    ASSERT_EQ(3u, t.size());
    EXPECT_FLOAT_EQ(t[0], 0.2f);
    EXPECT_NEAR(t[1], 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(t[2], 0.5f);
    EXPECT_FLOAT_EQ(Get(half, "alpha").at(0), 0.5f);
    EXPECT_FLOAT_EQ(Get(anim.ValuesAt(0, 2.5), "alpha").at(0), 0.25f);
    EXPECT_FLOAT_EQ(Get(anim.ValuesAt(0, 9.0), "alpha").at(0), 0.0f) << "held after the last keyframe";
    EXPECT_EQ(nullptr, anim.ValuesAt(0, 9.0).Find("scale")) << "a value no keyframe sets is left alone";
    EXPECT_TRUE(anim.ChangesAfter(2.9));
    EXPECT_FALSE(anim.ChangesAfter(3.0));
}

TEST(LayerAnimation, AValueMovesFromTheMixersDefaultToItsFirstKeyframe)
{
    const CLayerAnimation anim({Rotate(1.0, 0.6f), Rotate(2.0, 1.2f)}, Ease::Linear, {}, {64, 48});
    EXPECT_FLOAT_EQ(Get(anim.ValuesAt(0, 0.0), "rotate").at(1), 0.0f);
    EXPECT_FLOAT_EQ(Get(anim.ValuesAt(0, 0.5), "rotate").at(1), 0.3f);
    EXPECT_FLOAT_EQ(Get(anim.ValuesAt(0, 1.5), "rotate").at(1), 0.9f);
    // A keyframe at 0 holds it still until the next.
    const CLayerAnimation held({Rotate(0.0, 0.0f), Rotate(1.0, 0.0f), Rotate(2.0, 1.0f)}, Ease::Linear, {},
                               {64, 48});
    EXPECT_FLOAT_EQ(Get(held.ValuesAt(0, 0.7), "rotate").at(1), 0.0f);
    EXPECT_FLOAT_EQ(Get(held.ValuesAt(0, 1.5), "rotate").at(1), 0.5f);
}

TEST(LayerAnimation, StepEaseAndSwitchesJumpAtTheirKeyframes)
{
    LayerChange a = Rotate(1.0, 0.6f), b = Rotate(2.0, 1.2f);
    a.values.Set("visible", {0.0f});
    b.values.Set("visible", {1.0f});
    const CLayerAnimation stepped({a, b}, Ease::Step, {}, {64, 48});
    EXPECT_EQ(nullptr, stepped.ValuesAt(0, 0.5).Find("rotate")) << "before the first keyframe: untouched";
    EXPECT_FLOAT_EQ(Get(stepped.ValuesAt(0, 1.99), "rotate").at(1), 0.6f);
    EXPECT_FLOAT_EQ(Get(stepped.ValuesAt(0, 2.0), "rotate").at(1), 1.2f);
    const CLayerAnimation linear({a, b}, Ease::Linear, {}, {64, 48});
    EXPECT_EQ(KeyValues{0.0f}, Get(linear.ValuesAt(0, 1.99), "visible"));
    EXPECT_EQ(KeyValues{1.0f}, Get(linear.ValuesAt(0, 2.0), "visible"));
}

TEST_F(LayerAnimationOnAMixer, FitScalesBeforeTheLayersOwnScale)
{
    // A 4:3 input in a 16:9 frame.
    EXPECT_EQ(FitScale(Fit::Contain, 640, 480, 1920, 1080), (std::array<float, 2>{0.75f, 1.0f}));
    const std::array<float, 2> cover = FitScale(Fit::Cover, 640, 480, 1920, 1080);
    EXPECT_FLOAT_EQ(cover[0], 1.0f);
    EXPECT_FLOAT_EQ(cover[1], 4.0f / 3.0f);
    // A 16:9 input in a 4:3 frame, and stretch.
    const std::array<float, 2> wide = FitScale(Fit::Contain, 1920, 1080, 640, 480);
    EXPECT_FLOAT_EQ(wide[0], 1.0f);
    EXPECT_FLOAT_EQ(wide[1], 0.75f);
    EXPECT_EQ(FitScale(Fit::Stretch, 640, 480, 1920, 1080), (std::array<float, 2>{1.0f, 1.0f}));

    // Set on a mixer (its one input unconnected): the fit's scaling times the layer's own.
    LayerChange c = Key(0.0, 0);
    c.values.Set("fit", {static_cast<float>(Fit::Contain)});
    c.values.Set("scale", {0.5f, 0.5f});
    CLayerAnimation anim({c}, Ease::Linear, {{640, 480}}, {1920, 1080});
    int index = -1;
    std::string what;
    ASSERT_EQ(S_OK, anim.ApplyAt(control.Get(), 0.0, &index, &what)) << what;
    float x = 0, y = 0;
    ASSERT_EQ(S_OK, control->GetScaling(0, &x, &y));
    EXPECT_EQ(0.375f, x);
    EXPECT_EQ(0.5f, y);
}

// orvalen-mix's own defaults come first for every layer, and a layer's own keyframe wins.
TEST(LayerAnimation, TheToolsDefaultsGoBeforeTheCommandLine)
{
    std::vector<LayerChange> changes = ToolDefaultChanges(2);
    ASSERT_EQ(2u, changes.size());
    LayerChange nearest = Key(0.0, 1);
    nearest.values.Set("filter", {0.0f});
    changes.push_back(nearest);
    const CLayerAnimation anim(changes, Ease::Linear, {}, {64, 48});
    EXPECT_EQ(KeyValues{2.0f}, Get(anim.ValuesAt(0, 0.0), "filter")) << "filtered";
    EXPECT_EQ(KeyValues{0.0f}, Get(anim.ValuesAt(1, 0.0), "filter")) << "the command line's nearest";
    EXPECT_EQ(nullptr, anim.ValuesAt(0, 0.0).Find("alpha")) << "keys without a tool default stay the mixer's";
}

// Values are set when they change, and past the last keyframe no more: a value set by other means
// (a command) then stays.
TEST_F(LayerAnimationOnAMixer, ValuesAreSetWhenTheyChange)
{
    LayerChange a = Key(0.0, 0), b = Key(1.0, 0);
    a.values.Set("alpha", {1.0f});
    b.values.Set("alpha", {0.0f});
    CLayerAnimation anim({a, b}, Ease::Linear, {}, {64, 48});
    int index = -1;
    std::string what;
    float alpha = -1;
    auto alphaAt = [&](double seconds) {
        EXPECT_EQ(S_OK, anim.ApplyAt(control.Get(), seconds, &index, &what)) << what;
        EXPECT_EQ(S_OK, control->GetAlpha(0, &alpha));
        return alpha;
    };
    EXPECT_EQ(1.0f, alphaAt(0.0));
    EXPECT_EQ(0.0f, alphaAt(2.0));
    ASSERT_EQ(S_OK, control->SetAlpha(0, 0.7f));
    EXPECT_EQ(0.7f, alphaAt(3.0)) << "nothing changed past the last keyframe";
    EXPECT_EQ(0.5f, alphaAt(0.5)) << "back before it, the keyframes' value again";
}

}  // namespace
