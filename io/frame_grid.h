// CFrameGrid: places timed frames on an output file's fixed frame grid.
//
// A file plays frame k at k x the frame time, but the mixer delivers frames whenever an input
// triggers one, at most 30 per second of wall-clock time, stamped with the trigger's stream
// time. The grid turns that into one picture per slot: slot k holds the newest frame whose start
// time falls in [k x T, (k + 1) x T) (live, a frame stamped with the same time as the one before
// it takes the slot after that one's: see SetLive); a slot that no frame reached repeats the picture before
// it, so the file keeps true speed. A frame is held until a later slot begins (a newer frame for the same
// slot replaces it), then written as many times as its slots last.
//
// Not thread-safe: the sink filter calls it under its receive lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "io/frame_writer.h"

class CFrameGrid {
public:
    // pWriter is not owned and must outlive the grid. nLimit: the number of slots to fill
    // before the grid is done (none: no limit).
    CFrameGrid(CFrameWriter* pWriter, const VideoFormat& vf, std::optional<std::int64_t> nLimit);

    // Adds a frame (PackedFrameBytes bytes) starting at rtStart, or in the slot after the last
    // one when it has no time. S_OK; S_FALSE once the limit is reached (the frame is dropped);
    // the writer's failure otherwise.
    [[nodiscard]] HRESULT Add(const BYTE* pFrame, std::size_t cb, std::optional<REFERENCE_TIME> rtStart);

    // Writes the held frame into its slot (at the end of the stream). S_OK when there was none.
    // bToLimit: the held frame also fills every slot up to the limit, so that an output whose
    // inputs ended early still has the length asked for, showing the last picture.
    [[nodiscard]] HRESULT Flush(bool bToLimit = false);
    // The length the inputs state for themselves, in slots: with no limit, Flush(true) fills up
    // to it, so that an output ends where its longest input does even when that input's last
    // frames made no frame of their own (an input above the mixer's 30 frames a second).
    void SetStatedLength(std::int64_t nSlots) { m_nStatedLength = nSlots; }
    // A part of a stream: the stream's slot nFirst is the file's first (slot 0), so that a part
    // rendered from a later point lies on the grid of the whole stream's file. Times and the
    // stated length stay the stream's; the limit and the slots written count the file's. Call
    // before the first Add.
    void SetFirstSlot(std::int64_t nFirst) { m_nFirstSlot = std::max<std::int64_t>(nFirst, 0); }
    // Live: frames come as the mixer makes them in real time. A second frame stamped with the very
    // time of the one held was then made by a sample of that instant that came late, a frame
    // interval after the first (many inputs on few cores): it shows the instant more completely,
    // and the mixer made it in place of the next slot's frame, so it takes the next slot instead
    // of replacing the held frame and leaving that slot to a repeat. Offline, frames of one
    // instant come together and the newest replaces the others, as for any two frames of a slot.
    void SetLive(bool bLive) { m_bLive = bLive; }
    // Lowers the limit to nLimit slots (a higher value changes nothing); done at once when as
    // many have been written.
    void LowerLimit(std::int64_t nLimit);

    bool Done() const { return m_bDone; }
    std::int64_t SlotsWritten() const { return m_nWritten; }
    std::optional<std::int64_t> Limit() const { return m_nLimit; }
    // Slots that repeated a picture because no new frame came for them, beyond those that a
    // frame rate above the mixer's 30 frames a second makes anyway: frames the mixer could have
    // made but did not get to (its inputs or the writer fell behind). Repeats after the last
    // frame (Flush to the limit) are not counted.
    std::int64_t LateRepeats() const { return m_nLateRepeats; }
    // Those of them that lie in slots before nSlot: a live mix whose input 0 ended at nSlot has its
    // frames paced by the other inputs' own rates from then on, and the repeats between their
    // frames were not lost to real time.
    std::int64_t LateRepeatsBefore(std::int64_t nSlot) const;
    // The file's slot a time falls in (times within 1/16 of a frame before a slot's start count as
    // in it, so rounded times of fractional rates land where they belong); negative for times
    // before the first slot of a part (SetFirstSlot).
    std::int64_t SlotOf(REFERENCE_TIME rt) const;

private:
    HRESULT WritePendingUntil(std::int64_t nSlotEnd);
    // Counts nCount late repeats in the slots from nFirst on.
    void AddLateRepeats(std::int64_t nFirst, std::int64_t nCount);

    struct LateRun {
        std::int64_t nFirst;
        std::int64_t nCount;
    };

    CFrameWriter* m_pWriter;
    VideoFormat m_vf;
    FrameRate m_rate;
    std::optional<std::int64_t> m_nLimit;
    std::vector<BYTE> m_pending;                     // the held frame
    std::int64_t m_nPendingSlot = -1;                // its slot; -1 while none is held
    std::optional<REFERENCE_TIME> m_rtPendingStart;  // the time the last frame added was stamped with
    std::int64_t m_nWritten = 0;                     // slots written: the next slot to fill
    std::int64_t m_nExpectedGap = 1;                 // slots between frames at 30 frames a second at most
    std::int64_t m_nLateRepeats = 0;
    std::vector<LateRun> m_lateRuns;  // where the late repeats lie, in rising slots
    std::int64_t m_nStatedLength = 0;
    std::int64_t m_nFirstSlot = 0;
    bool m_bDone = false;
    bool m_bLive = false;
};
