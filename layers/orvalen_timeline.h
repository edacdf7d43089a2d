// IOrvalenTimeline: ties the mixer's own moving parts to the stream's time instead of to the
// frames it has composed so far, so that any part of a stream can be composed on its own and
// give the pictures the whole stream gives there.
//
// The one moving part today is the logo strip, which slides in from above the picture and rests
// 10 pixels below its top edge. By default it moves one pixel with each frame the mixer
// composes, from its first (a live graph, whose frames come when they can). With a logo frame
// time set, the strip's place is worked out from each output frame's start time instead: frame
// number n = start time / frame time (times within 1/16 of a frame before a frame's start count
// as that frame), placed where the n-th composed frame of a stream starting at 0 shows it.
//
// Threads: any thread, at any time; the change shows in the next frame.
#pragma once

#include "platform/com/guid.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/media/media_types.h"

// {B4F2C61D-8E3A-4A57-9D15-6C2E7F0A93B8}
inline constexpr IID IID_IOrvalenTimeline{
    0xB4F2C61D, 0x8E3A, 0x4A57, {0x9D, 0x15, 0x6C, 0x2E, 0x7F, 0x0A, 0x93, 0xB8}};

class IOrvalenTimeline : public IUnknown {
public:
    // rtFrame > 0: the logo strip's place follows each output frame's start time in frames of
    // rtFrame (100 ns units); 0: it moves one pixel per composed frame (the default). Negative:
    // E_INVALIDARG, nothing changed.
    virtual HRESULT STDMETHODCALLTYPE SetLogoFrameTime(REFERENCE_TIME rtFrame) = 0;
    // E_POINTER for a null pointer.
    virtual HRESULT STDMETHODCALLTYPE GetLogoFrameTime(REFERENCE_TIME* prtFrame) = 0;

protected:
    ~IOrvalenTimeline() = default;
};
