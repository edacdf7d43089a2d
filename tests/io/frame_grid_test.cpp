#include "io/frame_grid.h"

#include <gtest/gtest.h>

namespace {

// Records the first byte of every frame written: the test frames are filled with their id.
class CRecordingWriter final : public CFrameWriter {
public:
    HRESULT WriteFrame(const BYTE* p, std::size_t) override
    {
        if (m_nFailAfter >= 0 && static_cast<int>(ids.size()) >= m_nFailAfter)
            return Fail(STG_E_MEDIUMFULL, "disk full");
        ids.push_back(p[0]);
        ++m_nFrames;
        return S_OK;
    }
    HRESULT Close() override { return S_OK; }
    std::string Describe() const override { return "recording"; }

    std::vector<int> ids;
    int m_nFailAfter = -1;
};

const VideoFormat kFormat{PixelLayout::Rgb32, 2, 2, false, UNITS / 10};  // 10 frames per second
constexpr REFERENCE_TIME kT = UNITS / 10;

struct Grid {
    CRecordingWriter writer;
    CFrameGrid grid;
    explicit Grid(std::optional<std::int64_t> limit = std::nullopt, const VideoFormat& vf = kFormat)
        : grid(&writer, vf, limit)
    {
    }
    HRESULT Add(int id, std::optional<REFERENCE_TIME> t)
    {
        std::vector<BYTE> f(PackedFrameBytes(kFormat), static_cast<BYTE>(id));
        return grid.Add(f.data(), f.size(), t);
    }
};

// Frames at the mixer's pace land in the slots their times name; gaps repeat the picture before
// them, a second picture for one slot replaces the first, and the file starts at time 0.
TEST(FrameGrid, FillsEverySlotWithTheNewestPicture)
{
    Grid g;
    ASSERT_EQ(S_OK, g.Add(1, 2 * kT));           // first picture late: it covers slots 0 and 1 too
    ASSERT_EQ(S_OK, g.Add(2, 2 * kT + kT / 2));  // same slot, newer picture
    ASSERT_EQ(S_OK, g.Add(3, 5 * kT));           // slots 3 and 4 repeat picture 2
    ASSERT_EQ(S_OK, g.Add(4, std::nullopt));     // no time: the next slot
    ASSERT_EQ(S_OK, g.grid.Flush());
    EXPECT_EQ((std::vector<int>{1, 1, 2, 2, 2, 3, 4}), g.writer.ids);
    EXPECT_EQ(7, g.grid.SlotsWritten());
}

// Live, a frame stamped with the very time of the one before (a late sample of that instant made
// it in place of the next slot's frame) takes the next slot instead of replacing it; a later
// frame for that slot still replaces it, and nothing is counted as a late repeat. Offline the
// newest frame of the instant replaces the others.
TEST(FrameGrid, LiveAFrameOfTheSameInstantTakesTheNextSlot)
{
    Grid offline;
    ASSERT_EQ(S_OK, offline.Add(1, 0));
    ASSERT_EQ(S_OK, offline.Add(2, 0));
    ASSERT_EQ(S_OK, offline.Add(3, kT));
    ASSERT_EQ(S_OK, offline.grid.Flush());
    EXPECT_EQ((std::vector<int>{2, 3}), offline.writer.ids);

    Grid g;
    g.grid.SetLive(true);
    ASSERT_EQ(S_OK, g.Add(1, 0));
    ASSERT_EQ(S_OK, g.Add(2, kT));
    ASSERT_EQ(S_OK, g.Add(3, kT));  // the same instant again: slot 2
    ASSERT_EQ(S_OK, g.Add(4, 3 * kT));
    ASSERT_EQ(S_OK, g.Add(5, 3 * kT));           // slot 4 ...
    ASSERT_EQ(S_OK, g.Add(6, 4 * kT + kT / 2));  // ... which a newer frame of slot 4 replaces
    ASSERT_EQ(S_OK, g.grid.Flush());
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 6}), g.writer.ids);
    EXPECT_EQ(0, g.grid.LateRepeats());
}

// Late repeats are known by where they lie: those from a slot on can be left out (a live mix
// whose input 0 ended there, after which its layers' own rates pace the frames).
TEST(FrameGrid, LateRepeatsAreCountedBySlot)
{
    Grid g;
    ASSERT_EQ(S_OK, g.Add(1, 2 * kT));  // late first frame: slots 0 and 1 repeat it
    ASSERT_EQ(S_OK, g.Add(2, 3 * kT));
    ASSERT_EQ(S_OK, g.Add(3, 6 * kT));  // slots 4 and 5 repeat picture 2
    ASSERT_EQ(S_OK, g.Add(4, 9 * kT));  // slots 7 and 8 repeat picture 3
    ASSERT_EQ(S_OK, g.grid.Flush());
    EXPECT_EQ(6, g.grid.LateRepeats());
    const std::vector<std::int64_t> before = {g.grid.LateRepeatsBefore(0), g.grid.LateRepeatsBefore(1),
                                              g.grid.LateRepeatsBefore(5), g.grid.LateRepeatsBefore(7),
                                              g.grid.LateRepeatsBefore(8), g.grid.LateRepeatsBefore(100)};
    EXPECT_EQ((std::vector<std::int64_t>{0, 1, 3, 4, 5, 6}), before);
}

TEST(FrameGrid, StopsAtTheLimit)
{
    Grid g(4);
    ASSERT_EQ(S_OK, g.Add(1, 0));
    EXPECT_EQ(S_FALSE, g.Add(2, 9 * kT));  // fills slots 0..3 with picture 1 and is done
    EXPECT_TRUE(g.grid.Done());
    EXPECT_EQ(S_FALSE, g.Add(3, 10 * kT));
    ASSERT_EQ(S_OK, g.grid.Flush());
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), g.writer.ids);
}

// Rounded frame times of a fractional rate (29.97) sit just before their slot's start; they
// still land in that slot and none is skipped.
TEST(FrameGrid, FractionalRatesKeepOneFramePerSlot)
{
    const VideoFormat ntsc{PixelLayout::Rgb32, 2, 2, false, 333667};
    Grid g(std::nullopt, ntsc);
    for (int k = 0; k < 300; ++k) {
        const REFERENCE_TIME t = static_cast<REFERENCE_TIME>(k) * UNITS * 1001 / 30000;  // truncated
        ASSERT_EQ(k, g.grid.SlotOf(t)) << k;
        ASSERT_EQ(S_OK, g.Add(k % 200, t));
    }
    ASSERT_EQ(S_OK, g.grid.Flush());
    EXPECT_EQ(300, g.grid.SlotsWritten());
}

TEST(FrameGrid, PassesWriterFailuresOn)
{
    Grid g;
    g.writer.m_nFailAfter = 1;
    ASSERT_EQ(S_OK, g.Add(1, 0));
    ASSERT_EQ(S_OK, g.Add(2, kT));  // writes picture 1
    EXPECT_EQ(STG_E_MEDIUMFULL, g.Add(3, 2 * kT));
    std::vector<BYTE> wrong(3);
    EXPECT_EQ(E_INVALIDARG, g.grid.Add(wrong.data(), wrong.size(), 0));
}

}  // namespace
