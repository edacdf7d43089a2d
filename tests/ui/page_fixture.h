// A property page on a stand-in mixer: a control interface that records every call and answers
// from per-input values a test sets, the page's resources registered for a module handle of the
// test's own, and a property frame showing the page.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "layers/orvalen_control.h"
#include "platform/com/comptr.h"
#include "platform/media/media_types.h"
#include "platform/media/property_page.h"
#include "platform/ui/property_frame.h"
#include "platform/ui/ui_testing.h"
#include "ui/orvalen_properties.h"
#include "ui/page_resources.h"

namespace page_test {

struct FakeInput {
    std::wstring name;
    BOOL visible = TRUE;
    float scale[2] = {1.0f, 1.0f};
    float rotate[3] = {0, 0, 0};
    float translate[3] = {0, 0, 0};
    float alpha = 1.0f;
    BOOL depth = FALSE;
    // The connection type's format block; empty: not connected.
    std::vector<BYTE> format;
};

// A video header block of the given size, rate and bit rate.
std::vector<BYTE> VideoFormat(LONG width, LONG height, WORD bits, REFERENCE_TIME avgTimePerFrame,
                              DWORD bitRate);

class CFakeControl final : public CUnknown, public IOrvalenControl {
public:
    ORVALEN_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT STDMETHODCALLTYPE SetInputVisible(int index, BOOL visible) override;
    HRESULT STDMETHODCALLTYPE GetInputVisible(int index, BOOL* visible) override;
    HRESULT STDMETHODCALLTYPE SetScaling(int index, float x, float y) override;
    HRESULT STDMETHODCALLTYPE GetScaling(int index, float* x, float* y) override;
    HRESULT STDMETHODCALLTYPE SetRotation(int index, float x, float y, float z) override;
    HRESULT STDMETHODCALLTYPE GetRotation(int index, float* x, float* y, float* z) override;
    HRESULT STDMETHODCALLTYPE SetTranslation(int index, float x, float y, float z) override;
    HRESULT STDMETHODCALLTYPE GetTranslation(int index, float* x, float* y, float* z) override;
    HRESULT STDMETHODCALLTYPE SetTransform(int index, const float* matrix) override;
    HRESULT STDMETHODCALLTYPE GetTransform(int index, float* matrix) override;
    HRESULT STDMETHODCALLTYPE SetAlpha(int index, float alpha) override;
    HRESULT STDMETHODCALLTYPE GetAlpha(int index, float* alpha) override;
    HRESULT STDMETHODCALLTYPE SetDepthTest(int index, BOOL enable) override;
    HRESULT STDMETHODCALLTYPE GetDepthTest(int index, BOOL* enable) override;
    HRESULT STDMETHODCALLTYPE GetInputCount(int* count) override;
    HRESULT STDMETHODCALLTYPE GetInputName(int index, BSTR* name) override;
    HRESULT STDMETHODCALLTYPE GetInputMediaType(int index, AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE SetBackgroundColor(COLORREF color) override;
    HRESULT STDMETHODCALLTYPE GetBackgroundColor(COLORREF* color) override;
    HRESULT STDMETHODCALLTYPE SetOutputSize(int width, int height) override;
    HRESULT STDMETHODCALLTYPE GetOutputSize(int* width, int* height) override;

    std::vector<FakeInput> inputs;
    COLORREF crBackground = 0;
    // GetBackgroundColor calls: the swatch reads the colour each time it paints.
    int nBackgroundReads = 0;
    // Every setter call, as text: "SetAlpha(0, 0.500)".
    std::vector<std::string> calls;
    std::vector<std::string> TakeCalls() { return std::exchange(calls, {}); }

private:
    bool Valid(int index) const { return index >= 0 && index < static_cast<int>(inputs.size()); }
};

// The page's resources under a module handle of the test's, g_hInst pointing at it.
class CPageResourcesScope {
public:
    CPageResourcesScope();
    ~CPageResourcesScope();
    CPageResourcesScope(const CPageResourcesScope&) = delete;
    CPageResourcesScope& operator=(const CPageResourcesScope&) = delete;
};

// A page created directly, connected to `object` in a frame, shown.
class CShownPage {
public:
    explicit CShownPage(IUnknown* pObject);
    ~CShownPage();
    CShownPage(const CShownPage&) = delete;
    CShownPage& operator=(const CShownPage&) = delete;

    HWND Dialog() const;
    HWND Item(int id) const { return GetDlgItem(Dialog(), id); }
    std::wstring Text(int id) const;
    int Position(int sliderId) const;
    std::wstring Cell(int row, int column) const;
    int Rows() const;
    UINT State(int row) const;
    // The centre of a control, in the dialog's client coordinates.
    POINT Centre(int id) const;
    CPropertyFrame& Frame() { return *m_pFrame; }
    IPropertyPage* Page() { return m_pPage.Get(); }

private:
    ComPtr<IPropertyPage> m_pPage;
    std::unique_ptr<CPropertyFrame> m_pFrame;
};

}  // namespace page_test
