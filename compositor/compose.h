// Composition and delivery of one output frame.
//
// Nothing here has a thread or a clock of its own: every sample that an input pin receives drives
// ComposeFrame, on that input's streaming thread, after the pin has converted the sample into its
// staging frame and uploaded it into the layer's texture. At most one frame per interval of the
// filter's output rate limit (1/30 s unless set otherwise) is let through; a frame is the
// background colour, every connected and visible layer in input-list order, the sliding logo
// strip, read back and converted into a buffer of the output pin's allocator, stamped with the
// triggering sample's times and flags and delivered downstream, all before ComposeFrame returns.
//
// Locks: every function here runs with the filter's render lock held by the caller (the input
// pin's Receive) and takes no lock of its own. In particular neither the filter lock nor the
// input lock is taken, because both come before the render lock in the filter's lock order; the
// output pin's connection type is read without its lock (connections change only while the
// filter is stopped and no sample flows).
#pragma once

#include "platform/com/hresult.h"
#include "platform/com/types.h"

class CFilter;
class CInputPin;
class IMediaSample;
class IDirect3DVertexBuffer9;
struct RenderContext;
struct LogoOverlay;

// Draws, reads back and delivers a frame if one is due. pSample is the sample that pPin has just
// received and converted. Returns S_OK when no frame was due; otherwise the result of Deliver or
// of the first failure: VFW_E_WRONG_STATE once the filter has stopped (a sample accepted just
// before the stop), E_POINTER without a device, VFW_E_NOT_CONNECTED while the output has no
// connection (its allocator is then never touched), the clear's error, VFW_E_BUFFER_OVERFLOW when
// the output buffer cannot hold a frame at the current stride (nothing is written), or the
// allocator's and the read-back's codes. Whatever happens, the output sample is released.
// YUY2 output is drawn upright whatever the heights' signs, since YUY2 rows are always top first;
// RGB output keeps input 0's row order.
[[nodiscard]] HRESULT ComposeFrame(IMediaSample* pSample, CFilter* pFilter, CInputPin* pPin);

// Whether a frame may be made now, by a schedule of slots one interval of the output rate limit
// apart (1/30 s at the default 30 frames a second) on the performance counter.
// The first call after the filter leaves the stopped state is always due and starts the schedule
// at now. Later, a call is due from a quarter of an interval before the next slot; it takes that
// slot, or, when it comes more than half an interval after it, starts the schedule again at now.
// So a steady input of up to the rate with a few milliseconds of jitter has every frame due, a
// faster one every second (or third ...) frame, and no second holds more frames than the rate
// (one more when frames lie on both its edges). A counter that cannot be read, or a frequency that is
// not positive, lets every frame through.
[[nodiscard]] BOOL FrameDue(CFilter* pFilter);

// Takes a buffer from the output pin's allocator and gives it the properties that pPin recorded
// for pSample (times, sync point, sample flags, media times). *ppOut receives the buffer, or
// null; the caller releases it. A failure of the allocator is returned.
[[nodiscard]] HRESULT PrepareOutputSample(CInputPin* pPin, IMediaSample* pSample, IMediaSample** ppOut);

// Draws the logo strip into the scene being drawn, one pixel lower each call until it rests 10
// pixels below the top edge. E_POINTER without a read-back surface; the result of filling the quad
// otherwise (the drawing calls' own results are ignored).
[[nodiscard]] HRESULT DrawLogo(RenderContext& render, LogoOverlay& logo, IDirect3DVertexBuffer9* pQuadBuffer);
