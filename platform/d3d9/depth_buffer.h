// The device's 16-bit depth buffer, kept in tiles of 64 pixels of a row. A tile is either
// "materialised" (its pixels in memory are the truth) or "uniform" (every pixel has one value,
// held in the tile's record; the memory is stale). Clearing makes tiles uniform without writing
// memory, and a flat triangle that covers a uniform tile tests and writes it with one compare,
// so the usual frame (clear, then layers parallel to the screen) reads and writes no depth
// memory at all. Everything that reads or writes depth pixels materialises their tiles first.
// Internal to platform/d3d9; used by the thread that uses the device.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

namespace orvalen::d3d9 {

class DepthBuffer {
public:
    static constexpr int kTileShift = 6;
    static constexpr int kTile = 1 << kTileShift;
    static constexpr std::int32_t kMaterialised = -1;

    // All pixels 1.0 (uniform tiles). False when memory runs out.
    bool Allocate(int width, int height)
    {
        m_nWidth = width;
        m_nHeight = height;
        m_nTilesPerRow = (width + kTile - 1) / kTile;
        try {
            m_depth.assign(static_cast<std::size_t>(width) * height, 0xFFFF);
            m_tiles.assign(static_cast<std::size_t>(m_nTilesPerRow) * height, 0xFFFF);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    bool Empty() const { return m_depth.empty(); }
    int Width() const { return m_nWidth; }
    std::uint16_t* Row(int y) { return m_depth.data() + static_cast<std::size_t>(y) * m_nWidth; }

    // The tile records of row y, for walking a row: kMaterialised or the uniform value each.
    std::int32_t* TileRow(int y) { return m_tiles.data() + static_cast<std::size_t>(y) * m_nTilesPerRow; }

    // The tile record: kMaterialised, or the uniform value.
    std::int32_t Tile(int y, int t) const
    {
        return m_tiles[static_cast<std::size_t>(y) * m_nTilesPerRow + t];
    }
    void SetUniform(int y, int t, std::uint16_t value)
    {
        m_tiles[static_cast<std::size_t>(y) * m_nTilesPerRow + t] = value;
    }
    // Pixels [TileBegin(t), TileEnd(t)) of a row.
    static int TileBegin(int t) { return t << kTileShift; }
    int TileEnd(int t) const { return std::min(m_nWidth, (t + 1) << kTileShift); }

    // Makes the pixels [x0, x1) of row y true in memory.
    void Materialise(int y, int x0, int x1)
    {
        if (x0 >= x1) return;
        for (int t = x0 >> kTileShift; t <= (x1 - 1) >> kTileShift; ++t) {
            std::int32_t& rec = m_tiles[static_cast<std::size_t>(y) * m_nTilesPerRow + t];
            if (rec == kMaterialised) continue;
            std::uint16_t* row = Row(y);
            std::fill(row + TileBegin(t), row + TileEnd(t), static_cast<std::uint16_t>(rec));
            rec = kMaterialised;
        }
    }

    // Sets the pixels [x0, x1) of row y to value: whole tiles become uniform, the others are
    // materialised and filled.
    void Fill(int y, int x0, int x1, std::uint16_t value)
    {
        if (x0 >= x1) return;
        for (int t = x0 >> kTileShift; t <= (x1 - 1) >> kTileShift; ++t) {
            const int b = std::max(x0, TileBegin(t)), e = std::min(x1, TileEnd(t));
            if (b == TileBegin(t) && e == TileEnd(t)) {
                SetUniform(y, t, value);
            } else {
                Materialise(y, b, e);
                std::fill(Row(y) + b, Row(y) + e, value);
            }
        }
    }

    // Sets whole rows y0..y1 to value: every tile of them becomes uniform.
    void FillRows(int y0, int y1, std::uint16_t value)
    {
        if (y0 >= y1) return;
        std::fill(m_tiles.begin() + static_cast<std::ptrdiff_t>(y0) * m_nTilesPerRow,
                  m_tiles.begin() + static_cast<std::ptrdiff_t>(y1) * m_nTilesPerRow, value);
    }

private:
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nTilesPerRow = 0;
    std::vector<std::uint16_t> m_depth;  // width x height, row pitch = width
    std::vector<std::int32_t> m_tiles;   // m_nTilesPerRow x height records
};

}  // namespace orvalen::d3d9
