// IOrvalenControl: the run-time control of the Orvalen mixer, and the mixer's three identifiers.
//
// This is the header an application includes. It asks the filter object for IID_IOrvalenControl
// and then reads and changes, per input, the layer's visibility, placement (scaling, rotation,
// translation, or one custom 4 x 4 matrix replacing all three), opacity and depth test, and for
// the whole picture the background colour and the output frame size.
//
// Layers are named by index: the 0-based position of the input pin in the filter's input list.
// Pins are appended at the end and the ones behind a removed pin move up, so an index names
// whatever pin stands at that position at the time of the call.
//
// Results: S_OK on success; E_INVALIDARG for a bad index (negative, or not below the input
// count) or a bad value; E_POINTER for a null out-pointer; VFW_E_ALREADY_CONNECTED and
// VFW_E_NOT_CONNECTED for connection conflicts. A method that fails writes nothing, with the one
// exception of GetInputMediaType on an unconnected pin (see there). The order in which a
// method's tests are made is given at each method.
//
// Threads: any thread, at any time, also while the graph runs. Every call waits while a frame is
// being drawn and delivered, and its effect shows in the next frame.
#pragma once

#include "platform/com/guid.h"
#include "platform/com/memory.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/media/media_types.h"

// {43D6A0A2-E0FF-4C86-8319-B5A42DF76E8C}
inline constexpr CLSID CLSID_OrvalenFilter{
    0x43D6A0A2, 0xE0FF, 0x4C86, {0x83, 0x19, 0xB5, 0xA4, 0x2D, 0xF7, 0x6E, 0x8C}};
// {37FEC3FC-1776-4165-BE27-D03A0B6508F7}
inline constexpr IID IID_IOrvalenControl{
    0x37FEC3FC, 0x1776, 0x4165, {0xBE, 0x27, 0xD0, 0x3A, 0x0B, 0x65, 0x08, 0xF7}};
// {9C831C3A-64E4-4318-B5EA-66B0D30C29A7}
inline constexpr CLSID CLSID_OrvalenProperties{
    0x9C831C3A, 0x64E4, 0x4318, {0xB5, 0xEA, 0x66, 0xB0, 0xD3, 0x0C, 0x29, 0xA7}};

class IOrvalenControl : public IUnknown {
public:
    // 1. Bad index: E_INVALIDARG. The flag is stored exactly as given (any non-zero shows).
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetInputVisible(int index, BOOL visible) = 0;
    // 2. Bad index: E_INVALIDARG; null pointer: E_POINTER.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetInputVisible(int index, BOOL* visible) = 0;
    // 3. Bad index: E_INVALIDARG. The layer is scaled by (x, y, 1) about its centre.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetScaling(int index, float x, float y) = 0;
    // 4. Bad index: E_INVALIDARG; either pointer null: E_POINTER (neither value written).
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetScaling(int index, float* x, float* y) = 0;
    // 5. Bad index: E_INVALIDARG. Radians, about X first, then Y, then Z; stored as given.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetRotation(int index, float x, float y, float z) = 0;
    // 6. Bad index: E_INVALIDARG; any pointer null: E_POINTER (no value written).
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetRotation(int index, float* x, float* y, float* z) = 0;
    // 7. Bad index: E_INVALIDARG. 1.0 in x or y moves the layer by a whole frame; +z moves it away.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetTranslation(int index, float x, float y, float z) = 0;
    // 8. Bad index: E_INVALIDARG; any pointer null: E_POINTER (no value written).
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetTranslation(int index, float* x, float* y,
                                                                   float* z) = 0;
    // 9. Bad index: E_INVALIDARG. 16 floats in row order place the layer alone, replacing its
    //    scaling, rotation and translation (which are kept); null goes back to those three.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetTransform(int index, const float* matrix) = 0;
    // 10. Bad index: E_INVALIDARG; null pointer: E_POINTER. Writes 16 floats: the custom matrix,
    //     or the identity while none is in use.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetTransform(int index, float* matrix) = 0;
    // 11. Bad index: E_INVALIDARG; alpha below 0.0 or above 1.0 (or not a number): E_INVALIDARG.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetAlpha(int index, float alpha) = 0;
    // 12. Null pointer: E_POINTER; bad index: E_INVALIDARG (the pointer is tested first).
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetAlpha(int index, float* alpha) = 0;
    // 13. Bad index: E_INVALIDARG. Stored as given and handed to the device's depth-enable state.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetDepthTest(int index, BOOL enable) = 0;
    // 14. Bad index: E_INVALIDARG; null pointer: E_POINTER.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetDepthTest(int index, BOOL* enable) = 0;
    // 15. Null pointer: E_POINTER. Every input pin, connected or not.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetInputCount(int* count) = 0;
    // 16. Null pointer: E_POINTER; bad index: E_INVALIDARG. A new BSTR ("Input3", say) that the
    //     caller frees with SysFreeString. E_OUTOFMEMORY if it cannot be allocated.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetInputName(int index, BSTR* name) = 0;
    // 17. Null pointer: E_POINTER; bad index: E_INVALIDARG; then the pin's connection type with
    //     its format block (the caller frees the block with CoTaskMemFree and releases pUnk). An
    //     unconnected pin gives VFW_E_NOT_CONNECTED and sets *type to the empty type (all zero
    //     except bFixedSizeSamples TRUE and lSampleSize 1).
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetInputMediaType(int index, AM_MEDIA_TYPE* type) = 0;
    // 18. Never fails. 0x00BBGGRR; stored as given, only the three low bytes are drawn.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetBackgroundColor(COLORREF color) = 0;
    // 19. Null pointer: E_POINTER.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetBackgroundColor(COLORREF* color) = 0;
    // 20. width or height 0 or less: E_INVALIDARG; output connected: VFW_E_ALREADY_CONNECTED.
    //     Shapes the format the output offers at its next connection.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetOutputSize(int width, int height) = 0;
    // 21. Either pointer null: E_POINTER. Connected output: its format's biWidth and biHeight as
    //     stored (negative for top-down), E_FAIL if that format cannot be read; otherwise the
    //     configured size (0 and 0 while none is set).
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetOutputSize(int* width, int* height) = 0;

protected:
    ~IOrvalenControl() = default;
};

ORVALEN_DECLARE_INTERFACE_IID(IOrvalenControl, IID_IOrvalenControl)
