// The D3DX matrix helpers, by their published formulas, on row-vector 4 x 4 matrices: points are
// row vectors multiplied on the left (p' = p * M), a translation sits in the fourth row, and in a
// product A * B the factor A applies first.
#pragma once

#ifdef _WIN32
// D3DMATRIX is the system's; the D3DX helpers below are ours, so nothing needs d3dx9.dll.
// The system's headers need windows.h first.
// clang-format off
#include <windows.h>
#include <d3d9types.h>
// clang-format on
#else
// The system's layout: the sixteen elements by name and as rows, through an anonymous structure in
// an anonymous union, which clang calls an extension.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wnested-anon-types"
#pragma clang diagnostic ignored "-Wgnu-anonymous-struct"
#endif
struct D3DMATRIX {
    union {
        __extension__ struct {
            float _11, _12, _13, _14;
            float _21, _22, _23, _24;
            float _31, _32, _33, _34;
            float _41, _42, _43, _44;
        };
        float m[4][4];
    };
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
#endif
using D3DXMATRIX = D3DMATRIX;

// Element by element, as floats compare (0 equals -0, NaN equals nothing).
bool operator==(const D3DMATRIX& a, const D3DMATRIX& b);

struct D3DXVECTOR3 {
    float x, y, z;
};

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* pOut);
D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* pOut, float x, float y, float z);
D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* pOut, float sx, float sy, float sz);
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* pOut, float angle);
D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* pOut, float angle);
D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* pOut, float angle);
// pOut = pM1 * pM2; pOut may alias either argument.
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2);
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt,
                               const D3DXVECTOR3* pUp);
// w and h: width and height of the view volume at the near plane.
D3DXMATRIX* D3DXMatrixPerspectiveLH(D3DXMATRIX* pOut, float w, float h, float zn, float zf);

// Ours, not of D3DX: moves what projection *pInOut shows by half a pixel of a width x height
// viewport, left and up. Direct3D 9 samples pixel (i, j) at screen position (i, j), so the edges of
// the clip square, x/w = -1 and 1, fall on the centres of the first and one past the last
// column, and a picture stretched over it samples on texel boundaries; moved, they fall on the
// viewport's outer pixel edges, -0.5 and width - 0.5, and pixel i of a picture as wide as the
// viewport samples the centre of texel i (likewise rows). Screen x = X + (x/w + 1) * width/2
// moves by -0.5 when clip x moves by -w/width: the w column divided by width is taken from the x
// column, and the w column divided by height added to the y column (screen y runs down), which
// keeps a mirrored projection's rows too. Returns pInOut.
D3DXMATRIX* MatrixHalfPixelOffset(D3DXMATRIX* pInOut, unsigned width, unsigned height);
