#include "platform/d3d9/raster_clip.h"

#include <algorithm>
#include <cmath>

namespace orvalen::d3d9 {

namespace {

double PlaneDistance(const ClipVertex& v, int plane)
{
    switch (plane) {
        case 0:
            return v.z;  // near: depth 0
        case 1:
            return v.w - v.z;  // far: depth 1
        case 2:
            return v.w - kNearestW;  // in front of the eye, whatever the projection
        case 3:
            return v.x + kGuardBand * v.w;
        case 4:
            return kGuardBand * v.w - v.x;
        case 5:
            return v.y + kGuardBand * v.w;
        default:
            return kGuardBand * v.w - v.y;
    }
}

ClipVertex Lerp(const ClipVertex& a, const ClipVertex& b, double t)
{
    auto mix = [t](double p, double q) { return p + t * (q - p); };
    ClipVertex r;
    r.x = mix(a.x, b.x);
    r.y = mix(a.y, b.y);
    r.z = mix(a.z, b.z);
    r.w = mix(a.w, b.w);
    r.u = mix(a.u, b.u);
    r.v = mix(a.v, b.v);
    for (int k = 0; k < 4; ++k) r.c[k] = mix(a.c[k], b.c[k]);
    return r;
}

// A vertex cut at a plane, put exactly on it: interpolating huge coordinates loses far more than
// the guard band's width, which would move the cut edge across the screen.
ClipVertex OntoPlane(ClipVertex v, int plane)
{
    switch (plane) {
        case 0:
            v.z = 0;
            break;
        case 1:
            v.z = v.w;
            break;
        case 2:
            v.w = kNearestW;
            break;
        case 3:
            v.x = -kGuardBand * v.w;
            break;
        case 4:
            v.x = kGuardBand * v.w;
            break;
        case 5:
            v.y = -kGuardBand * v.w;
            break;
        default:
            v.y = kGuardBand * v.w;
            break;
    }
    return v;
}

}  // namespace

bool FinitePosition(const ClipVertex& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

int ClipPolygon(ClipVertex (&poly)[kMaxClipVertices], int n)
{
    ClipVertex out[kMaxClipVertices];
    for (int plane = 0; plane < 7 && n > 0; ++plane) {
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const ClipVertex& a = poly[i];
            const ClipVertex& b = poly[(i + 1) % n];
            const double da = PlaneDistance(a, plane);
            const double db = PlaneDistance(b, plane);
            if (std::isnan(da) || std::isnan(db)) return 0;  // inf - inf from huge coordinates
            if (da >= 0) out[m++] = a;
            if ((da >= 0) != (db >= 0)) out[m++] = OntoPlane(Lerp(a, b, da / (da - db)), plane);
        }
        n = m;
        std::copy(out, out + n, poly);
    }
    return n;
}

}  // namespace orvalen::d3d9
