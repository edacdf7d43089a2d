// The built-in logo: the wordmark "Orvalen" in light strokes on a dark panel.
//
// The strip is blended at half opacity over whatever the layers show, with no alpha of its own,
// so the panel matters as much as the letters: over a bright picture the panel darkens it and
// the letters stay light, over a dark one the letters lift out. The letters are drawn once, at
// first use, from stroke outlines (line segments and arcs) with a one-pixel soft edge, so that
// no font or image file is needed.
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "compositor/render_device.h"

namespace {

struct Point {
    float x, y;
};
using Stroke = std::vector<Point>;  // a polyline

constexpr float kStrokeRadius = 1.7f;  // half the stroke width, in pixels
constexpr float kBaseline = 25.0f;     // picture rows counted from the top
constexpr float kXHeight = 13.0f;      // top of the small letters
constexpr float kAscender = 5.5f;      // top of "O" and "l"
constexpr float kLeft = 21.0f;         // left edge of the wordmark, which is centred in the strip

// Points along an ellipse arc centred at c, from angle a0 to a1 (radians, y pointing down).
Stroke Arc(Point c, float rx, float ry, float a0, float a1)
{
    Stroke s;
    const int steps = 48;
    for (int i = 0; i <= steps; ++i) {
        const float a = a0 + (a1 - a0) * static_cast<float>(i) / steps;
        s.push_back({c.x + rx * std::cos(a), c.y + ry * std::sin(a)});
    }
    return s;
}

constexpr float kPi = std::numbers::pi_v<float>;

// The seven letters as strokes, each placed from its left edge x.
std::vector<Stroke> Wordmark()
{
    std::vector<Stroke> strokes;
    const float xMid = (kXHeight + kBaseline) / 2.0f;
    auto add = [&](Stroke s) { strokes.push_back(std::move(s)); };

    // O
    float x = kLeft;
    add(Arc({x + 9.0f, (kAscender + kBaseline) / 2.0f}, 9.0f, (kBaseline - kAscender) / 2.0f, 0.0f,
            2.0f * kPi));
    // r
    x = kLeft + 24.0f;
    add({{x, kXHeight}, {x, kBaseline}});
    add(Arc({x + 6.0f, kXHeight + 6.0f}, 6.0f, 6.0f, kPi, 1.62f * kPi));
    // v
    x = kLeft + 36.0f;
    add({{x, kXHeight}, {x + 6.0f, kBaseline}, {x + 12.0f, kXHeight}});
    // a: a round bowl with a stem on the right
    x = kLeft + 53.0f;
    add(Arc({x + 6.0f, xMid}, 6.0f, (kBaseline - kXHeight) / 2.0f, 0.0f, 2.0f * kPi));
    add({{x + 12.0f, kXHeight}, {x + 12.0f, kBaseline}});
    // l
    x = kLeft + 74.0f;
    add({{x, kAscender}, {x, kBaseline}});
    // e: a bowl open at the lower right, with its bar through the middle
    x = kLeft + 82.0f;
    add(Arc({x + 6.5f, xMid}, 6.5f, (kBaseline - kXHeight) / 2.0f, 0.22f * kPi, 2.0f * kPi));
    add({{x, xMid}, {x + 13.0f, xMid}});
    // n
    x = kLeft + 103.0f;
    add({{x, kXHeight}, {x, kBaseline}});
    add(Arc({x + 6.0f, kXHeight + 6.0f}, 6.0f, 6.0f, kPi, 2.0f * kPi));
    add({{x + 12.0f, kXHeight + 6.0f}, {x + 12.0f, kBaseline}});
    return strokes;
}

float DistanceToSegment(Point p, Point a, Point b)
{
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float len2 = dx * dx + dy * dy;
    float t = len2 > 0.0f ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0f;
    t = std::fmax(0.0f, std::fmin(1.0f, t));
    const float ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return std::sqrt(ex * ex + ey * ey);
}

float Coverage(Point p, const std::vector<Stroke>& strokes)
{
    float d = 1e9f;
    for (const Stroke& s : strokes)
        for (std::size_t i = 1; i < s.size(); ++i) d = std::fmin(d, DistanceToSegment(p, s[i - 1], s[i]));
    // One pixel of soft edge around a stroke of radius kStrokeRadius.
    return std::fmax(0.0f, std::fmin(1.0f, kStrokeRadius + 0.5f - d));
}

struct Bgr {
    float b, g, r;
};

constexpr Bgr kPanel{44.0f, 30.0f, 24.0f};     // deep blue-grey
constexpr Bgr kBorder{110.0f, 92.0f, 80.0f};   // a lighter rim that frames the strip
constexpr Bgr kInk{250.0f, 248.0f, 245.0f};    // near white
constexpr Bgr kAccent{60.0f, 170.0f, 255.0f};  // amber underline under the wordmark

using LogoPixels = std::array<BYTE, kLogoWidth * kLogoHeight * 4>;

LogoPixels DrawLogo()
{
    const std::vector<Stroke> strokes = Wordmark();
    LogoPixels pixels{};
    for (int row = 0; row < kLogoHeight; ++row) {  // row counted from the top of the picture
        for (int col = 0; col < kLogoWidth; ++col) {
            const bool rim = row == 0 || col == 0 || row == kLogoHeight - 1 || col == kLogoWidth - 1;
            Bgr c = rim ? kBorder : kPanel;
            if (row == 28 && col >= kLeft && col <= kLeft + 115.0f) c = kAccent;
            const float a =
                Coverage({static_cast<float>(col) + 0.5f, static_cast<float>(row) + 0.5f}, strokes);
            c = {c.b + (kInk.b - c.b) * a, c.g + (kInk.g - c.g) * a, c.r + (kInk.r - c.r) * a};

            // Stored bottom row first, as every frame of the scene is.
            BYTE* px = &pixels[(static_cast<std::size_t>(kLogoHeight - 1 - row) * kLogoWidth + col) * 4];
            px[0] = static_cast<BYTE>(std::lround(c.b));
            px[1] = static_cast<BYTE>(std::lround(c.g));
            px[2] = static_cast<BYTE>(std::lround(c.r));
            px[3] = 255;
        }
    }
    return pixels;
}

}  // namespace

const BYTE* LogoImage()
{
    static const LogoPixels pixels = DrawLogo();  // thread-safe one-time initialisation
    return pixels.data();
}
