#include "tools/mix/easing.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace orvalen_mix {
namespace {

// One coordinate of the Bezier from 0 to 1 with inner control values a and b, at parameter s.
double BezierAt(double a, double b, double s)
{
    const double r = 1.0 - s;
    return 3.0 * r * r * s * a + 3.0 * r * s * s * b + s * s * s;
}

double BezierSlope(double a, double b, double s)
{
    const double r = 1.0 - s;
    return 3.0 * r * r * a + 6.0 * r * s * (b - a) + 3.0 * s * s * (1.0 - b);
}

// The parameter s at which the curve's x is t. With x1 and x2 from 0 to 1, x never falls as s
// grows, so one s answers. Newton's steps from s = t find it in a few steps where the curve is
// steep enough; where its slope nearly vanishes they could jump away, so bisection, which always
// closes in, finishes the job.
double SolveBezierX(double x1, double x2, double t)
{
    constexpr double kClose = 1e-12;
    double s = t;
    for (int i = 0; i < 8; ++i) {
        const double error = BezierAt(x1, x2, s) - t;
        if (std::fabs(error) < kClose) return s;
        const double slope = BezierSlope(x1, x2, s);
        if (std::fabs(slope) < 1e-6) break;
        s -= error / slope;
        if (s < 0.0 || s > 1.0) break;
    }
    double lo = 0.0, hi = 1.0;
    s = t;
    for (int i = 0; i < 100 && hi - lo > kClose; ++i) {
        s = 0.5 * (lo + hi);
        (BezierAt(x1, x2, s) < t ? lo : hi) = s;
    }
    return 0.5 * (lo + hi);
}

bool ParseDouble(std::string text, double* pValue)
{
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    if (text.empty()) return false;
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), *pValue);
    return ec == std::errc() && ptr == text.data() + text.size() && std::isfinite(*pValue);
}

}  // namespace

double Ease::At(double t) const
{
    t = std::clamp(t, 0.0, 1.0);
    switch (curve) {
        case Curve::Linear:
            return t;
        case Curve::Step:
            return t < 1.0 ? 0.0 : 1.0;
        case Curve::In:
            return t * t * t;
        case Curve::Out: {
            const double r = 1.0 - t;
            return 1.0 - r * r * r;
        }
        case Curve::InOut: {
            if (t < 0.5) return 4.0 * t * t * t;
            const double r = 2.0 - 2.0 * t;
            return 1.0 - r * r * r / 2.0;
        }
        case Curve::Bezier:
            if (t <= 0.0 || t >= 1.0) return t;
            return BezierAt(points[1], points[3], SolveBezierX(points[0], points[2], t));
    }
    return t;
}

namespace {

// The curves that have a name of their own.
constexpr std::pair<const char*, Ease::Curve> kNamed[] = {{"linear", Ease::Curve::Linear},
                                                          {"step", Ease::Curve::Step},
                                                          {"ease-in", Ease::Curve::In},
                                                          {"ease-out", Ease::Curve::Out},
                                                          {"ease-in-out", Ease::Curve::InOut}};

}  // namespace

std::string EaseText(const Ease& ease)
{
    for (const auto& [name, curve] : kNamed)
        if (ease.curve == curve) return name;
    // Seventeen significant digits give back the same double when read.
    char text[128];
    std::snprintf(text, sizeof text, "cubic-bezier(%.17g,%.17g,%.17g,%.17g)", ease.points[0], ease.points[1],
                  ease.points[2], ease.points[3]);
    return text;
}

std::optional<Ease> ParseEase(const std::string& text)
{
    for (const auto& [name, curve] : kNamed)
        if (text == name) return Ease{curve, {}};
    const std::string prefix = "cubic-bezier(";
    if (text.rfind(prefix, 0) != 0 || text.back() != ')') return std::nullopt;
    const std::string inner = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    std::vector<double> v;
    std::string::size_type start = 0;
    for (;;) {
        const auto comma = inner.find(',', start);
        double d = 0.0;
        if (!ParseDouble(inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
                         &d))
            return std::nullopt;
        v.push_back(d);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (v.size() != 4 || v[0] < 0.0 || v[0] > 1.0 || v[2] < 0.0 || v[2] > 1.0) return std::nullopt;
    return Ease::Bezier(v[0], v[1], v[2], v[3]);
}

const char* EaseNames()
{
    return "linear, step, ease-in, ease-out, ease-in-out or cubic-bezier(X1,Y1,X2,Y2) with X1 and X2 from 0 "
           "to 1";
}

const char* EaseWords()
{
    return "linear step ease-in ease-out ease-in-out";
}

}  // namespace orvalen_mix
