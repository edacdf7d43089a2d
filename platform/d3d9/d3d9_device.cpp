#include "platform/d3d9/d3d9.h"

// The software device lands in the next change; until then no Direct3D object can be made.
IDirect3D9* Direct3DCreate9(UINT /*SDKVersion*/)
{
    return nullptr;
}
