// Layer keyframes: values between two --at times, before the first and after the last, steps,
// and the scaling that fit= adds.
#include "tools/mix/animation.h"

#include <gtest/gtest.h>

namespace {

using namespace orvalen_mix;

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
    c.rotate = std::array<float, 3>{0.0f, y, 0.0f};
    return c;
}

TEST(LayerAnimation, NumbersMoveLinearlyBetweenKeyframes)
{
    LayerChange a = Key(1.0, 0), b = Key(3.0, 0);
    a.translate = std::array<float, 3>{0.0f, 0.2f, 0.0f};
    a.alpha = 1.0f;
    b.translate = std::array<float, 3>{0.4f, -0.2f, 1.0f};
    b.alpha = 0.0f;
    const CLayerAnimation anim({a, b}, Ease::Linear, {{64, 48}}, {64, 48});
    const LayerValues half = anim.ValuesAt(0, 2.0);
    ASSERT_TRUE(half.translate && half.alpha);
    EXPECT_FLOAT_EQ((*half.translate)[0], 0.2f);
    EXPECT_NEAR((*half.translate)[1], 0.0f, 1e-6);
    EXPECT_FLOAT_EQ((*half.translate)[2], 0.5f);
    EXPECT_FLOAT_EQ(*half.alpha, 0.5f);
    EXPECT_FLOAT_EQ((*anim.ValuesAt(0, 2.5).alpha), 0.25f);
    EXPECT_FLOAT_EQ((*anim.ValuesAt(0, 9.0).alpha), 0.0f) << "held after the last keyframe";
    EXPECT_FALSE(anim.ValuesAt(0, 9.0).scale) << "a value no keyframe sets is left alone";
    EXPECT_TRUE(anim.ChangesAfter(2.9));
    EXPECT_FALSE(anim.ChangesAfter(3.0));
}

TEST(LayerAnimation, AValueMovesFromTheMixersDefaultToItsFirstKeyframe)
{
    const CLayerAnimation anim({Rotate(1.0, 0.6f), Rotate(2.0, 1.2f)}, Ease::Linear, {}, {64, 48});
    EXPECT_FLOAT_EQ((*anim.ValuesAt(0, 0.0).rotate)[1], 0.0f);
    EXPECT_FLOAT_EQ((*anim.ValuesAt(0, 0.5).rotate)[1], 0.3f);
    EXPECT_FLOAT_EQ((*anim.ValuesAt(0, 1.5).rotate)[1], 0.9f);
    // A keyframe at 0 holds it still until the next.
    const CLayerAnimation held({Rotate(0.0, 0.0f), Rotate(1.0, 0.0f), Rotate(2.0, 1.0f)}, Ease::Linear, {},
                               {64, 48});
    EXPECT_FLOAT_EQ((*held.ValuesAt(0, 0.7).rotate)[1], 0.0f);
    EXPECT_FLOAT_EQ((*held.ValuesAt(0, 1.5).rotate)[1], 0.5f);
}

TEST(LayerAnimation, StepEaseAndSwitchesJumpAtTheirKeyframes)
{
    LayerChange a = Rotate(1.0, 0.6f), b = Rotate(2.0, 1.2f);
    a.visible = FALSE;
    b.visible = TRUE;
    const CLayerAnimation stepped({a, b}, Ease::Step, {}, {64, 48});
    EXPECT_FALSE(stepped.ValuesAt(0, 0.5).rotate) << "before the first keyframe: untouched";
    EXPECT_FLOAT_EQ((*stepped.ValuesAt(0, 1.99).rotate)[1], 0.6f);
    EXPECT_FLOAT_EQ((*stepped.ValuesAt(0, 2.0).rotate)[1], 1.2f);
    const CLayerAnimation linear({a, b}, Ease::Linear, {}, {64, 48});
    EXPECT_EQ(*linear.ValuesAt(0, 1.99).visible, FALSE);
    EXPECT_EQ(*linear.ValuesAt(0, 2.0).visible, TRUE);
}

TEST(LayerAnimation, FitScalesBeforeTheLayersOwnScale)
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

    LayerChange c = Key(0.0, 1);
    c.fit = Fit::Contain;
    c.scale = std::array<float, 2>{0.5f, 0.5f};
    const CLayerAnimation anim({c}, Ease::Linear, {{1920, 1080}, {640, 480}}, {1920, 1080});
    EXPECT_EQ(*anim.ValuesAt(1, 0.0).scale, (std::array<float, 2>{0.375f, 0.5f}));
}

}  // namespace
