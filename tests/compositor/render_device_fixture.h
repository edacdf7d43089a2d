// The fixture of the render device tests: a scene's objects, released after each test, and the
// helpers that look into textures and surfaces. On our software device the fixture also checks
// that every device object and window a test made is gone afterwards (DeviceLeakCheck); the
// system's device has no such count.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compositor/render_device.h"

// Counts the device objects and windows alive when made; ExpectNoneLeft expects the same counts.
// Defined by the program: with our device's counts (render_device_leaks.cpp), or, on the system's
// device, as a check that cannot be made (render_device_no_leak_count.cpp).
class DeviceLeakCheck {
public:
    DeviceLeakCheck();
    void ExpectNoneLeft() const;

private:
    long m_nObjects = 0;
    int m_nWindows = 0;
};

class RenderDeviceTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        ReleaseSlot(m_logo.m_pTexture);
        ReleaseSlot(m_pQuad);
        for (IDirect3DTexture9*& p : m_textures) ReleaseSlot(p);
        ReleaseRenderDevice(m_render);
        m_leaks.ExpectNoneLeft();
    }

    HRESULT SetUpDevice(int width, int height, std::vector<SceneLayer> layers = {})
    {
        return SetupScene(m_render, m_pQuad, m_logo, width, height, layers);
    }

    static D3DSURFACE_DESC Desc(IDirect3DTexture9* p)
    {
        D3DSURFACE_DESC d{};
        EXPECT_EQ(S_OK, p->GetLevelDesc(0, &d));
        return d;
    }
    static D3DSURFACE_DESC Desc(IDirect3DSurface9* p)
    {
        D3DSURFACE_DESC d{};
        EXPECT_EQ(S_OK, p->GetDesc(&d));
        return d;
    }

    // The texture's bytes row by row, each row its whole pitch.
    static std::vector<std::vector<BYTE>> Rows(IDirect3DTexture9* p)
    {
        const D3DSURFACE_DESC d = Desc(p);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(S_OK, p->LockRect(0, &lr, nullptr, 0));
        std::vector<std::vector<BYTE>> rows;
        for (UINT r = 0; r < d.Height; ++r) {
            const BYTE* row = static_cast<const BYTE*>(lr.pBits) + static_cast<std::ptrdiff_t>(r) * lr.Pitch;
            rows.emplace_back(row, row + lr.Pitch);
        }
        EXPECT_EQ(S_OK, p->UnlockRect(0));
        return rows;
    }
    static void Fill(IDirect3DTexture9* p, BYTE value)
    {
        const D3DSURFACE_DESC d = Desc(p);
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(S_OK, p->LockRect(0, &lr, nullptr, 0));
        std::memset(lr.pBits, value, static_cast<std::size_t>(lr.Pitch) * d.Height);
        ASSERT_EQ(S_OK, p->UnlockRect(0));
    }

    DeviceLeakCheck m_leaks;  // first: counts what lives before the test makes anything
    RenderContext m_render;
    IDirect3DVertexBuffer9* m_pQuad = nullptr;
    LogoOverlay m_logo;
    std::vector<IDirect3DTexture9*> m_textures = std::vector<IDirect3DTexture9*>(3, nullptr);
};
