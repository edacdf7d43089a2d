// IOrvalenLayerEffects: the mixer's layer effects and output settings beyond IOrvalenControl.
//
// An application asks the filter object for IID_IOrvalenLayerEffects (QueryInterface; AddRef and
// Release are the filter's) and then sets, per input, a crop of the picture, a blend mode, a
// chroma key and a luma key, a corner pin and a sampling filter, and for the whole mixer the
// output's frame-rate limit and whether the logo strip is drawn.
//
// The rules are those of IOrvalenControl:
//  - layers are named by index, the 0-based position of the input pin in the filter's input
//    list; a bad index (negative, or not below the input count) gives E_INVALIDARG;
//  - setters test the index first, then their values (E_INVALIDARG); getters test the index
//    first, then their pointers (E_POINTER, and then none of the values is written);
//  - a method that fails writes and changes nothing;
//  - any thread, at any time, also while the graph runs; every call takes the input lock and then
//    the render lock (the keys also the input's conversion lock between them), so it waits while
//    a frame is drawn and delivered, and its effect shows in the next frame (a key: in the next
//    picture the input converts);
//  - settings live as long as the filter and survive reconnection, like the layer's placement.
//
// Defaults, which draw every layer exactly as a mixer without these effects does: no crop, the
// normal blend mode, no keys, no corner pin, nearest-texel sampling, at most 30 frames a second,
// the logo strip drawn.
#pragma once

#include "platform/com/guid.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

// {6A1F3B52-8C0D-4E7A-9B21-4F5D7C3E8A16}
inline constexpr IID IID_IOrvalenLayerEffects{
    0x6A1F3B52, 0x8C0D, 0x4E7A, {0x9B, 0x21, 0x4F, 0x5D, 0x7C, 0x3E, 0x8A, 0x16}};

// How a layer's colour s (with its opacity a: the layer's alpha times the picture's own alpha
// where it has one) is put over the colour d already in the frame, per channel in 0..1. Each mode
// is one setting of the device's blend states (source factor, destination factor, operation).
enum OrvalenBlendMode : int {
    ORVALEN_BLEND_NORMAL = 0,    // s*a + d*(1-a)        SRCALPHA, INVSRCALPHA, ADD
    ORVALEN_BLEND_ADD = 1,       // s*a + d              SRCALPHA, ONE, ADD (clamped at 1)
    ORVALEN_BLEND_SUBTRACT = 2,  // d - s*a              SRCALPHA, ONE, REVSUBTRACT (clamped at 0)
    // The two below multiply the source colour by a in the texture stage (colour MODULATE with a
    // grey vertex colour), since no blend factor is the product of two others. The picture's own
    // alpha does not take part in them: they use the layer's opacity alone.
    ORVALEN_BLEND_MULTIPLY = 3,  // s*a*d + d*(1-a)      DESTCOLOR, INVSRCALPHA, ADD
    ORVALEN_BLEND_SCREEN = 4,    // s*a + d*(1-s*a)      ONE, INVSRCCOLOR, ADD
    // The device's MIN and MAX operations take no factors: opacity and alpha play no part.
    ORVALEN_BLEND_DARKEN = 5,  // min(s, d)           BLENDOP MIN
    ORVALEN_BLEND_LIGHTEN = 6  // max(s, d)           BLENDOP MAX
};
inline constexpr int kOrvalenBlendModeCount = 7;

// How a layer's texture is sampled where the layer is drawn larger or smaller than its picture.
enum OrvalenSamplingFilter : int {
    ORVALEN_SAMPLING_NEAREST = 0,   // the nearest texel (the device's default)
    ORVALEN_SAMPLING_BILINEAR = 1,  // the four nearest texels, weighted by distance
    // Bilinear within a chain of reduced pictures (each a box-filtered half of the one before),
    // blended between the two nearest: for pictures drawn much smaller than they are.
    ORVALEN_SAMPLING_FILTERED = 2
};
inline constexpr int kOrvalenSamplingFilterCount = 3;

class IOrvalenLayerEffects : public IUnknown {
public:
    // 1. Crop: draw only the rectangle of the input's picture whose top-left pixel is (x, y)
    //    (0, 0 being the picture's top-left corner) and which is width x height pixels; the layer
    //    keeps its place and size in the frame and shows that rectangle stretched over it. The
    //    rectangle's edges are sampled exactly (texture coordinates at pixel boundaries). It is
    //    clipped to the picture when drawn; a rectangle wholly outside it draws nothing.
    //    (0, 0, 0, 0) removes the crop. Bad index; then x or y negative, width or height
    //    negative, or exactly one of width and height zero: E_INVALIDARG.
    virtual HRESULT STDMETHODCALLTYPE SetCrop(int index, int x, int y, int width, int height) = 0;
    // 2. The rectangle last set ((0, 0, 0, 0) while none).
    virtual HRESULT STDMETHODCALLTYPE GetCrop(int index, int* x, int* y, int* width, int* height) = 0;

    // 3. One of OrvalenBlendMode; anything else: E_INVALIDARG.
    virtual HRESULT STDMETHODCALLTYPE SetBlendMode(int index, int mode) = 0;
    // 4.
    virtual HRESULT STDMETHODCALLTYPE GetBlendMode(int index, int* mode) = 0;

    // 5. Chroma key: pixels whose chroma lies near the key colour's become transparent as the
    //    input converts them. key is 0x00BBGGRR (its high byte is ignored and stored as given);
    //    tolerance, softness and spill are 0..1. Chroma is the pair (Cb, Cr) of 8-bit BT.601 from
    //    the pixel's RGB; a pixel within tolerance * 255 of the key's chroma is transparent, one
    //    beyond (tolerance + softness) * 255 is kept, and alpha ramps between. spill then pulls the
    //    key's strongest channel (green for a green screen) of every pixel down towards the
    //    larger of the other two, by that fraction of the excess (seen where pixels are kept). The key's alpha multiplies the
    //    picture's own. enable FALSE switches the key off and keeps the values. Bad index; then
    //    any of the three outside 0..1 (or not a number): E_INVALIDARG.
    virtual HRESULT STDMETHODCALLTYPE SetChromaKey(int index, BOOL enable, COLORREF key, float tolerance,
                                                   float softness, float spill) = 0;
    // 6. All five pointers must be given.
    virtual HRESULT STDMETHODCALLTYPE GetChromaKey(int index, BOOL* enable, COLORREF* key, float* tolerance,
                                                   float* softness, float* spill) = 0;

    // 7. Luma key: pixels whose luma (8-bit full range, (77 R + 150 G + 29 B) / 256) lies between
    //    low * 255 and high * 255 are kept; those further than softness * 255 outside that range
    //    become transparent, with alpha ramping in between. Multiplies the picture's own alpha
    //    (and the chroma key's). Bad index; then any value outside 0..1 (or not a number), or low
    //    above high: E_INVALIDARG.
    virtual HRESULT STDMETHODCALLTYPE SetLumaKey(int index, BOOL enable, float low, float high, float softness) = 0;
    // 8. All four pointers must be given.
    virtual HRESULT STDMETHODCALLTYPE GetLumaKey(int index, BOOL* enable, float* low, float* high,
                                                 float* softness) = 0;

    // 9. Corner pin: places the layer so that its picture's corners land on four points of the
    //    frame, the picture mapped projectively between them (straight lines stay straight). The
    //    eight floats are x, y of the top-left, top-right, bottom-left and bottom-right corners,
    //    in frame units: (0, 0) is the frame's top-left corner and (1, 1) its bottom-right. The
    //    placement becomes the layer's custom matrix (IOrvalenControl::GetTransform returns it,
    //    SetTransform replaces it, SetTransform(null) goes back to scaling, rotation and
    //    translation). Bad index; null corners, a value that is not finite, or corners that make
    //    no convex quadrilateral with the picture's orientation kept or mirrored (three in a
    //    line, crossed edges): E_INVALIDARG.
    virtual HRESULT STDMETHODCALLTYPE SetCornerPin(int index, const float* corners) = 0;
    // 10. Writes eight floats, in the order above: where the layer's picture corners are drawn now,
    //     by whatever placement (so after SetCornerPin, the corners given, to float precision).
    //     S_FALSE and nothing written when a corner lies at or behind the viewer's plane, where it
    //     has no place in the frame.
    virtual HRESULT STDMETHODCALLTYPE GetCornerPin(int index, float* corners) = 0;

    // 11. One of OrvalenSamplingFilter; anything else: E_INVALIDARG.
    virtual HRESULT STDMETHODCALLTYPE SetSamplingFilter(int index, int filter) = 0;
    // 12.
    virtual HRESULT STDMETHODCALLTYPE GetSamplingFilter(int index, int* filter) = 0;

    // 13. The most output frames per second, numerator / denominator (30 / 1 when the filter is
    //     made; 60000 / 1001 for 59.94). Either not positive or above 1000000, or a rate above
    //     1000: E_INVALIDARG.
    virtual HRESULT STDMETHODCALLTYPE SetOutputRate(int numerator, int denominator) = 0;
    // 14. The pair as last set. Either pointer null: E_POINTER.
    virtual HRESULT STDMETHODCALLTYPE GetOutputRate(int* numerator, int* denominator) = 0;

    // 15. Whether the logo strip is drawn (TRUE when the filter is made). Stored as given. While
    //     it is not drawn it does not move either; it slides on from where it was when drawn again.
    virtual HRESULT STDMETHODCALLTYPE SetLogoVisible(BOOL visible) = 0;
    // 16. Null pointer: E_POINTER.
    virtual HRESULT STDMETHODCALLTYPE GetLogoVisible(BOOL* visible) = 0;

protected:
    ~IOrvalenLayerEffects() = default;
};

ORVALEN_DECLARE_INTERFACE_IID(IOrvalenLayerEffects, IID_IOrvalenLayerEffects)
