#include "layers/corner_pin.h"

#include <array>
#include <cmath>

namespace {

struct Point {
    double x;
    double y;
};

// The homography of the unit square, (s, t) with s to the right and t downwards from the
// picture's top-left corner, onto the quadrilateral p[0] (s, t = 0, 0), p[1] (1, 0), p[2] (1, 1),
// p[3] (0, 1): X = (a s + b t + c) / (g s + h t + 1), Y = (d s + e t + f) / (g s + h t + 1).
struct SquareToQuad {
    double a, b, c, d, e, f, g, h;
};

bool MakeSquareToQuad(const std::array<Point, 4>& p, SquareToQuad* pOut)
{
    const double dx1 = p[1].x - p[2].x;
    const double dx2 = p[3].x - p[2].x;
    const double dx3 = p[0].x - p[1].x + p[2].x - p[3].x;
    const double dy1 = p[1].y - p[2].y;
    const double dy2 = p[3].y - p[2].y;
    const double dy3 = p[0].y - p[1].y + p[2].y - p[3].y;
    SquareToQuad m{};
    if (dx3 == 0.0 && dy3 == 0.0) {  // a parallelogram: the map is affine
        m.g = 0.0;
        m.h = 0.0;
    } else {
        const double det = dx1 * dy2 - dx2 * dy1;
        if (det == 0.0) return false;
        m.g = (dx3 * dy2 - dx2 * dy3) / det;
        m.h = (dx1 * dy3 - dx3 * dy1) / det;
    }
    m.a = p[1].x - p[0].x + m.g * p[1].x;
    m.b = p[3].x - p[0].x + m.h * p[3].x;
    m.c = p[0].x;
    m.d = p[1].y - p[0].y + m.g * p[1].y;
    m.e = p[3].y - p[0].y + m.h * p[3].y;
    m.f = p[0].y;
    // The denominator must stay positive over the whole square (it is linear, so at its corners):
    // where it is not, the quadrilateral is not convex or its edges cross.
    const double w[4] = {1.0, 1.0 + m.g, 1.0 + m.g + m.h, 1.0 + m.h};
    for (double wi : w)
        if (!(wi > 0.0)) return false;
    // Three corners in a line leave a map that folds the square onto a line.
    const double jacobian = m.a * m.e - m.b * m.d;
    if (jacobian == 0.0 || !std::isfinite(jacobian)) return false;
    *pOut = m;
    return true;
}

}  // namespace

bool CornerPinMatrix(const float* pCorners, Matrix4* pLayer)
{
    for (int i = 0; i < 8; ++i)
        if (!std::isfinite(pCorners[i])) return false;
    // Frame units to the scene's plane z = 1: x from -0.5 (left) to 0.5, y from 0.5 (top) to -0.5.
    // The homography's corner order goes round the square: top-left, top-right, bottom-right,
    // bottom-left.
    const auto scene = [pCorners](int corner) {
        return Point{static_cast<double>(pCorners[2 * corner]) - 0.5,
                     0.5 - static_cast<double>(pCorners[2 * corner + 1])};
    };
    const std::array<Point, 4> quad{scene(0), scene(1), scene(3), scene(2)};
    SquareToQuad m{};
    if (!MakeSquareToQuad(quad, &m)) return false;

    // The quad's point (x, y), x and y in -0.5 .. 0.5 with y upwards, is (s, t) = (x + 0.5, 0.5 - y).
    // As a row vector (x, y, 1) times G: the columns are X * w, Y * w and w.
    const double gx[3] = {m.a, -m.b, 0.5 * m.a + 0.5 * m.b + m.c};
    const double gy[3] = {m.d, -m.e, 0.5 * m.d + 0.5 * m.e + m.f};
    const double gw[3] = {m.g, -m.h, 0.5 * m.g + 0.5 * m.h + 1.0};
    const auto f = [](double v) { return static_cast<float>(v); };
    // M takes the quad's vertex (x, y, 1, 1) to (X w, Y w, w, w); its third row is zero, so the
    // vertex's z plays no part, and the constant terms sit in the fourth.
    Matrix4 world{};
    world._11 = f(gx[0]), world._12 = f(gy[0]), world._13 = f(gw[0]), world._14 = f(gw[0]);
    world._21 = f(gx[1]), world._22 = f(gy[1]), world._23 = f(gw[1]), world._24 = f(gw[1]);
    world._41 = f(gx[2]), world._42 = f(gy[2]), world._43 = f(gw[2]), world._44 = f(gw[2]);
    // The layer's world matrix is (T(0, 0, -1) * L) * T(0, 0, 1) = M for L = (T(0, 0, 1) * M) *
    // T(0, 0, -1); with M's third row zero and its third and fourth columns equal, every float
    // operation of both products is exact, so the world matrix drawn is M to the bit.
    *pLayer =
        Multiply(Multiply(TranslationMatrix(0.0f, 0.0f, 1.0f), world), TranslationMatrix(0.0f, 0.0f, -1.0f));
    return true;
}

bool ProjectedCorners(const Matrix4& world, float* pCorners)
{
    // The picture's corners on the quad, in the order of the corners: top-left, top-right,
    // bottom-left, bottom-right.
    static constexpr double kQuad[4][2] = {{-0.5, 0.5}, {0.5, 0.5}, {-0.5, -0.5}, {0.5, -0.5}};
    double out[8];
    for (int i = 0; i < 4; ++i) {
        const double x = kQuad[i][0];
        const double y = kQuad[i][1];
        const double px = x * world._11 + y * world._21 + world._31 + world._41;
        const double py = x * world._12 + y * world._22 + world._32 + world._42;
        const double pz = x * world._13 + y * world._23 + world._33 + world._43;
        if (!(pz > 0.0)) return false;
        // The camera shows x / z from -0.5 to 0.5 left to right and y / z from 0.5 to -0.5 top
        // to bottom.
        out[2 * i] = px / pz + 0.5;
        out[2 * i + 1] = 0.5 - py / pz;
    }
    for (int i = 0; i < 8; ++i) pCorners[i] = static_cast<float>(out[i]);
    return true;
}
