// Composition and delivery of one output frame.
//
// Nothing here has a thread or a clock of its own: every sample that an input pin receives drives
// ComposeFrame, on that input's streaming thread, after the pin has converted the sample into its
// staging frame and uploaded it into the layer's texture. A frame is the background colour, every
// connected and visible layer in input-list order, the sliding logo strip, read back and converted
// into a buffer of the output pin's allocator, stamped with the triggering sample's times and
// flags and delivered downstream, all before ComposeFrame returns.
//
// Which samples make frames. Input 0 sets the output's pace: each of its samples calls for a
// frame, so the output has input 0's frames at input 0's rate, each made from the newest picture
// of every input at that time. A sample of another input calls for a frame only while input 0 is
// idle (not connected, ended, or silent for more than two of its frame intervals), so that any
// input can still drive the output but a layer at another rate never takes the slot of input 0's
// next frame. Where samples arrive in stream-time order (offline), and input 0's sample comes last
// among the samples of one instant, every frame is exactly the picture of its instant.
//
// The frame limit lets a frame through by a schedule of slots one interval of its rate apart
// (1/30 s unless IOrvalenLayerEffects::SetOutputRate sets another rate) on the performance counter
// (see FrameDue). A sample that calls for a frame that the limit holds back is
// owed one (unless its input runs faster than the limit, whose surplus frames are dropped): the
// frame is made at the next slot, by the first hand-over of any input that finds the slot due,
// before that hand-over replaces any picture, and carries the held-back sample's times. So while
// the machine keeps up, no frame of an input at or below the limit's rate is lost to jitter.
//
// The bound: a frame is let through at most a quarter of an interval before its slot and less
// than half an interval after it, and each slot lies at least one interval after the one before
// (a new schedule starts at least an interval and a half after the last slot). So n + 1 frames in
// a row span at least n - 0.75 intervals: 31 frames can lie within 29.25 intervals (0.975 s at 30
// a second), 32 always span more than 30.25. No window of one second, both edges included, ever
// holds more than 31 frames at 30 a second, and two frames can be as little as a quarter of an
// interval apart (8.3 ms at 30 a second).
//
// Locks: every function here runs with the filter's render lock held by the caller (the input
// pin's Receive) and takes no lock of its own. In particular neither the filter lock nor the
// input lock is taken, because both come before the render lock in the filter's lock order; the
// output pin's connection type is read without its lock (connections change only while the
// filter is stopped and no sample flows).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/media/media_types.h"

class CFilter;
class CInputPin;
class IMediaSample;
class IDirect3DVertexBuffer9;
struct RenderContext;
struct LogoOverlay;
class LayerState;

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

// Draws one scene into the device's back buffer, without presenting it (a discarding present
// leaves the back buffer undefined, so the caller reads the frame back first): cleared to the background colour
// (0x00BBGGRR) at depth 1, then each of `layers` in order (each as it says: opacity, crop, blend
// mode, placement, depth test, texture; visibility is the caller's choice of list), then, when
// bLogo is set, the logo strip (which moves on only when drawn, or stands where output frame
// nLogoFrame places it when given: see DrawLogo). mirror turns the picture upside
// down (see SetProjection). E_POINTER without a device; otherwise only the clear can fail the
// frame, since a device that stops drawing shows at the read-back. Hosts other than the filter
// (which calls it for its connected, visible inputs) draw their own layers with it, so that the
// same layers give the same pictures.
[[nodiscard]] HRESULT DrawLayerScene(RenderContext& render, IDirect3DVertexBuffer9* pQuadBuffer,
                                     LogoOverlay& logo, COLORREF background,
                                     std::span<const LayerState* const> layers, bool bLogo, bool mirror,
                                     std::optional<std::int64_t> nLogoFrame = std::nullopt);

// Whether a frame may be made now, by the schedule of slots 1 / FrameLimitRate() s apart on the
// performance counter. The first call after the filter leaves the stopped state is always due and
// starts the schedule at now. Later, a call is due from a quarter of an interval before the next
// slot; it takes that slot, or, when it comes more than half an interval after it, starts the
// schedule again at now. So a steady input at up to the limit's rate with a few milliseconds of
// jitter has every frame due, a faster one every second (or third ...) frame, and no second holds
// more than 31 frames (see the bound above). A counter that cannot be read, or a frequency that is
// not positive, lets every frame through.
[[nodiscard]] BOOL FrameDue(CFilter* pFilter);

// Makes the frame that the frame limit held back, if one is owed and its slot has come; the input
// pin calls it before it shows a new picture. S_OK when none was made; otherwise as ComposeFrame.
[[nodiscard]] HRESULT ComposeHeldBackFrame(CFilter* pFilter);

// Takes a buffer from the output pin's allocator and gives it the properties that pPin recorded
// for pSample (times, sync point, sample flags, media times). *ppOut receives the buffer, or
// null; the caller releases it. A failure of the allocator is returned.
[[nodiscard]] HRESULT PrepareOutputSample(CInputPin* pPin, IMediaSample* pSample, IMediaSample** ppOut);

// Draws the logo strip into the scene being drawn, one pixel lower each call until it rests 10
// pixels below the top edge; given the output frame's number, where that frame of a stream shows
// it instead (LogoTopAtFrame), whatever was drawn before. E_POINTER without a read-back surface;
// the result of filling the quad otherwise (the drawing calls' own results are ignored).
[[nodiscard]] HRESULT DrawLogo(RenderContext& render, LogoOverlay& logo, IDirect3DVertexBuffer9* pQuadBuffer,
                               std::optional<std::int64_t> nFrame = std::nullopt);

// The logo strip's top edge in output frame nFrame (0 the first) of a stream whose strip started
// at nStartTop and moved one pixel a frame: as many pixels lower as frames have been drawn, up to
// its resting place.
LONG LogoTopAtFrame(std::int64_t nFrame, LONG nStartTop);

// The output frame a start time falls in at rtFrame a frame: times within 1/16 of a frame before
// a frame's start count as in it, as the file writers place them; 0 for times before the first.
std::int64_t FrameNumberAt(REFERENCE_TIME rtStart, REFERENCE_TIME rtFrame);
