// How a layer value moves between two keyframes: the share of the way from the earlier value to
// the later one, as a function of the share of the time between them.
//
// The named curves are the usual ones: linear; step (the earlier value until the later
// keyframe's time); ease-in, ease-out and ease-in-out as cubics (t^3, its mirror, and the two
// joined at the middle); and a cubic Bezier from (0, 0) to (1, 1) through two control points, as
// CSS writes it: cubic-bezier(x1, y1, x2, y2) with x1 and x2 from 0 to 1, so that the curve is a
// function of time, and y1, y2 free (a curve may overshoot and come back).
#pragma once

#include <array>
#include <optional>
#include <string>

namespace orvalen_mix {

struct Ease {
    enum class Curve { Linear, Step, In, Out, InOut, Bezier };
    Curve curve = Curve::Linear;
    std::array<double, 4> points{};  // x1, y1, x2, y2 for Bezier

    static const Ease Linear;
    static const Ease Step;

    static Ease Bezier(double x1, double y1, double x2, double y2)
    {
        return Ease{Curve::Bezier, {x1, y1, x2, y2}};
    }

    // The share of the way at share t of the time (t from 0 to 1; outside, clamped): 0 at 0 and
    // 1 at 1 for every curve; step gives 0 until t reaches 1.
    double At(double t) const;

    bool operator==(const Ease&) const = default;
};

inline const Ease Ease::Linear{Ease::Curve::Linear, {}};
inline const Ease Ease::Step{Ease::Curve::Step, {}};

// "linear", "step", "ease-in", "ease-out", "ease-in-out" or "cubic-bezier(X1,Y1,X2,Y2)" (spaces
// allowed inside the brackets). None for anything else, and for control points whose x lies
// outside 0 to 1.
std::optional<Ease> ParseEase(const std::string& text);

// The text ParseEase reads back as the same ease: its name, or cubic-bezier(...).
std::string EaseText(const Ease& ease);

// The curves as a sentence lists them, for help and messages.
const char* EaseNames();

// The plain words of the curves (not cubic-bezier), for completion.
const char* EaseWords();

}  // namespace orvalen_mix
