// CFilter: the Orvalen mixer filter, the COM object a filter graph holds.
//
// It owns its output pin (a member) and a list of input pins that grows and shrinks as upstream
// filters connect: a new filter has Input0; connecting an input appends a free one (up to 64);
// a surplus free input is destroyed by the Release that leaves it only the list's reference.
// Input numbers ("Input7") are never reused. Pin position 0 is the output pin, position k the
// input at list position k - 1. It implements IBaseFilter (through CBaseFilter),
// IOrvalenControl (filter/control.cpp), IOrvalenLayerEffects (filter/effects.cpp) and
// ISpecifyPropertyPages.
//
// LOCKS: see the declaration of m_csRender and m_csInput below, where the order is given once.
//
// Functions whose names end in "Locked" expect the lock named in their comment to be held.
//
// LIFETIME. The filter holds one reference on each listed input. An input pin referenced from
// outside the filter (count above the list's one) holds a reference on the filter, so the
// filter, its locks and its list outlive every external reference to any of its pins; when the
// last reference to the filter goes, no input is referenced from outside, and destroying the
// filter destroys every input.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "filter/output_pin.h"
#include "layers/orvalen_control.h"
#include "layers/orvalen_layer_effects.h"
#include "layers/orvalen_timeline.h"
#include "platform/media/base_filter.h"
#include "platform/media/crit_sec.h"
#include "platform/media/interfaces.h"
#include "platform/media/mtype.h"

class CInputPin;

// A frame that the frame limit held back: the properties of the sample that called for it, which
// the frame carries when it is made at the next slot.
struct HeldBackFrame {
    bool bHeld = false;
    AM_SAMPLE2_PROPERTIES props{};
    bool bMediaTime = false;  // the sample's GetMediaTime gave S_OK
    LONGLONG mtStart = 0;
    LONGLONG mtStop = 0;
};

inline constexpr int kMaxInputs = 64;

class CFilter : public CCritSec,
                public CBaseFilter,
                public IOrvalenControl,
                public IOrvalenLayerEffects,
                public ISpecifyPropertyPages,
                public IOrvalenTimeline {
public:
    ORVALEN_DECLARE_IUNKNOWN

    // The class factory's creation function: a new filter aggregated with pUnk (when not null), as
    // its non-delegating unknown with no reference taken yet, or null when out of memory (*phr is
    // then left as it is). A failure of the output pin's construction is reported in *phr.
    static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr);

    CFilter(IUnknown* pUnk, HRESULT* phr);

    // IOrvalenControl and ISpecifyPropertyPages, then the framework's interfaces.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Pins. GetPinCount reads m_nInputs without a lock; GetPin takes the filter lock and returns
    // the pin without a reference (null outside 0 .. GetPinCount() - 1).
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // Pin enumeration: the framework's enumerator, with each Next and Skip made under the filter
    // lock, so that the reference it takes on a pin cannot race with another thread's Release
    // destroying that pin (GetPin hands out no reference).
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) override;

    // State changes under the filter lock; the framework activates and deactivates the pins.
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;

    // ISpecifyPropertyPages: one page, CLSID_OrvalenProperties. The caller frees pElems.
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pPages) override;

    // IOrvalenControl (filter/control.cpp). Each takes the input lock and then the render lock;
    // GetInputMediaType and GetOutputSize take the filter lock before them.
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

    // IOrvalenLayerEffects (filter/effects.cpp). Each takes the input lock and then the render
    // lock; the key methods take the layer's staging lock between them.
    HRESULT STDMETHODCALLTYPE SetCrop(int index, int x, int y, int width, int height) override;
    HRESULT STDMETHODCALLTYPE GetCrop(int index, int* x, int* y, int* width, int* height) override;
    HRESULT STDMETHODCALLTYPE SetBlendMode(int index, int mode) override;
    HRESULT STDMETHODCALLTYPE GetBlendMode(int index, int* mode) override;
    HRESULT STDMETHODCALLTYPE SetChromaKey(int index, BOOL enable, COLORREF key, float tolerance,
                                           float softness, float spill) override;
    HRESULT STDMETHODCALLTYPE GetChromaKey(int index, BOOL* enable, COLORREF* key, float* tolerance,
                                           float* softness, float* spill) override;
    HRESULT STDMETHODCALLTYPE SetLumaKey(int index, BOOL enable, float low, float high,
                                         float softness) override;
    HRESULT STDMETHODCALLTYPE GetLumaKey(int index, BOOL* enable, float* low, float* high,
                                         float* softness) override;
    HRESULT STDMETHODCALLTYPE SetCornerPin(int index, const float* corners) override;
    HRESULT STDMETHODCALLTYPE GetCornerPin(int index, float* corners) override;
    HRESULT STDMETHODCALLTYPE SetSamplingFilter(int index, int filter) override;
    HRESULT STDMETHODCALLTYPE GetSamplingFilter(int index, int* filter) override;
    HRESULT STDMETHODCALLTYPE SetOutputRate(int numerator, int denominator) override;
    HRESULT STDMETHODCALLTYPE GetOutputRate(int* numerator, int* denominator) override;
    HRESULT STDMETHODCALLTYPE SetLogoVisible(BOOL visible) override;
    HRESULT STDMETHODCALLTYPE GetLogoVisible(BOOL* visible) override;

    // IOrvalenTimeline
    HRESULT STDMETHODCALLTYPE SetLogoFrameTime(REFERENCE_TIME rtFrame) override;
    HRESULT STDMETHODCALLTYPE GetLogoFrameTime(REFERENCE_TIME* prtFrame) override;

    // ---- What the pins and the compositor use ----

    CCritSec* FilterLock() { return this; }
    CCritSec* InputLock() { return &m_csInput; }
    CCritSec* RenderLock() { return &m_csRender; }

    COutputPin* OutputPin() { return &m_OutputPin; }

    // The input list in creation order (list position = layer index). Any one of the three locks.
    std::span<CInputPin* const> InputsLocked() const { return m_InputList; }
    int InputCount() const { return m_nInputs.load(std::memory_order_acquire); }

    // The pin at list position index (index >= 0), or null. Any one of the three locks.
    CInputPin* GetInputPin(int index) const;
    // Listed inputs without a connected peer. The input lock (and the filter lock for a result
    // that stays true while connections may change).
    int CountUnconnectedInputs() const;
    // FALSE as soon as one connected input has not had end of stream; TRUE otherwise, also when
    // no input is connected. The input lock.
    BOOL AllInputsAtEndOfStream() const;

    // Background colour (0x00BBGGRR): written under the input and render locks, read under the
    // render lock.
    COLORREF BackgroundColorRenderLocked() const { return m_crBackground; }

    // Whether the logo strip is drawn: written under the input and render locks, read under the
    // render lock.
    BOOL LogoVisibleRenderLocked() const { return m_bLogoVisible; }

    // Set by the output pin's connection (TRUE when input 0's and the output's heights differ in
    // sign) and by its QueryAccept; read once per frame by the compositor. Atomic.
    BOOL FlipVertical() const { return m_bFlipVertical.load(std::memory_order_acquire); }
    void SetFlipVertical(BOOL flip) { m_bFlipVertical.store(flip, std::memory_order_release); }

    // Set by the output pin when it becomes active; marks the next delivered sample, then cleared
    // by the compositor. Atomic.
    BOOL Discontinuity() const { return m_bDiscontinuity.load(std::memory_order_acquire); }
    void SetDiscontinuity(BOOL discontinuity)
    {
        m_bDiscontinuity.store(discontinuity, std::memory_order_release);
    }

    // The frame time the logo strip's place follows (IOrvalenTimeline), 0 while it moves with
    // each composed frame. Atomic.
    REFERENCE_TIME LogoFrameTime() const { return m_rtLogoFrame.load(std::memory_order_acquire); }

    // Whether the head of the input list is connected. The filter lock.
    bool Input0ConnectedFilterLocked() const;

    // Frame pacing (the compositor's FrameDue and ComposeFrame). The rate of the frame limit,
    // FrameLimitRate() / FrameLimitRateDenominator() frames a second (30 / 1 unless SetOutputRate
    // set another): the one place it is read from, under the render lock. The counter frequency, read once at
    // construction. The schedule's last frame slot, whole ticks in m_liLastFrame and the remainder in
    // 1/FrameLimitRate() of a tick in m_nLastFrameRemainder, so that slots never drift at any frequency (the
    // render lock). The restart flag, set when the filter leaves the stopped state so that the first frame of
    // each stream starts a new schedule (atomic). The counter reading of the pacing input's last
    // sample (input 0 sets the pace while it delivers), and whether input 0 has had end of stream
    // since (the render lock). And the frame that the limit held back, to be made at the next
    // slot (the render lock).
    LONG FrameLimitRate() const { return m_nRateNumerator; }
    LONG FrameLimitRateDenominator() const { return m_nRateDenominator; }
    LONGLONG Frequency() const { return m_liFrequency.QuadPart; }
    LONGLONG& LastFrameRenderLocked() { return m_liLastFrame.QuadPart; }
    LONGLONG& LastFrameRemainderRenderLocked() { return m_nLastFrameRemainder; }
    void RestartFramePacing() { m_bRestartPacing.store(TRUE, std::memory_order_release); }
    BOOL TakeFramePacingRestart() { return m_bRestartPacing.exchange(FALSE, std::memory_order_acq_rel); }
    LONGLONG& PaceSeenRenderLocked() { return m_liPaceSeen.QuadPart; }
    bool& PaceEndedRenderLocked() { return m_bPaceEnded; }
    HeldBackFrame& HeldBackRenderLocked() { return m_heldBack; }

    // A copy of input 0's connection type while input 0 is connected, else null, with the subtype
    // the output takes (RGB32 for an input with alpha, ARGB32). Any thread, no
    // lock of the three: it takes only the leaf lock m_csInput0Type.
    std::shared_ptr<const CMediaType> Input0Type() const;
    // Publishes input 0's current connection type for Input0Type; pDisconnecting, when given,
    // counts as unconnected (it is being disconnected). The filter lock (which guards connections
    // and the list's head).
    void RefreshInput0TypeFilterLocked(const CInputPin* pDisconnecting = nullptr);

    // ---- Input set (called by the input pins) ----

    // A new input pin named "Input<n>" with the next number, holding the list's reference; null
    // when it cannot be made (the number is then not used up). The caller appends it.
    CInputPin* CreateInputPin();
    // Appends a pin made by CreateInputPin and raises the pin version. The filter lock and the
    // input lock; takes the render lock.
    void AppendInputPinLocked(CInputPin* pPin);
    // Takes pPin out of the list, destroys it and raises the pin version; nothing for a null pin
    // or one that is not listed. The filter lock and the input lock; takes the render lock.
    void RemoveInputPinLocked(CInputPin* pPin);

    // Test hook: while set, CreateInputPin fails as if the pin could not be made.
    static void SetInputPinCreationFailsForTesting(bool fail);

protected:
    ~CFilter() override;

private:
    // Gives up the list's reference on every input (destroying those that nobody else refers to)
    // and empties the list. Destructor only.
    void ReleaseAllInputs();

    // The layer at index for a control call, or null for a bad index. Input lock and render lock.
    CInputPin* FindLayerLocked(int index) const;

    COutputPin m_OutputPin;
    std::atomic<BOOL> m_bFlipVertical{FALSE};
    std::atomic<int> m_nInputs{0};        // changes under all three locks, read without
    std::vector<CInputPin*> m_InputList;  // one reference each; changes under all three locks
    int m_nNextInputNumber = 0;           // the filter lock and the input lock
    std::atomic<BOOL> m_bDiscontinuity{TRUE};
    std::atomic<REFERENCE_TIME> m_rtLogoFrame{0};
    COLORREF m_crBackground = 0;  // written under input + render lock, read under render
    LONG m_nRateNumerator = 30;   // written under input + render lock, read under render
    LONG m_nRateDenominator = 1;
    BOOL m_bLogoVisible = TRUE;
    LARGE_INTEGER m_liFrequency{};
    LARGE_INTEGER m_liLastFrame{};       // the render lock
    LONGLONG m_nLastFrameRemainder = 0;  // the render lock; 0 to FrameLimitRate() - 1
    std::atomic<BOOL> m_bRestartPacing{TRUE};
    LARGE_INTEGER m_liPaceSeen{};    // the render lock
    bool m_bPaceEnded = false;       // the render lock
    HeldBackFrame m_heldBack;        // the render lock
    // The filter's locks, always taken in this order, never an earlier one while a later one is
    // held:
    //   1. filter lock  (the CCritSec the filter is; FilterLock()): the framework's object lock of the
    //      filter and of every pin. Guards the filter state, connections and connection types,
    //      allocators, the pins' flushing flags and the output pin's configured size. Taken by the
    //      graph's thread (state changes, connections, GetPin), by the input pins' Release, and by
    //      the two control calls that read connection types.
    //   2. input lock   (m_csInput; InputLock()): the input pins' own state: reference counts, media
    //      types and staging-frame replacement, end-of-stream flags, forwarding of end of stream and
    //      new segments. Taken by every control call first.
    //   2b. staging lock (each input pin's own, CInputPin::m_csStaging): held while a sample is
    //      converted into that input's staging frame (its streaming thread), and taken by its
    //      SetMediaType after the input lock to replace the frame. A thread holds at most one
    //      input's. Conversions of different inputs thus run side by side, outside the render lock.
    //   3. render lock  (m_csRender; RenderLock()): held while a sample is uploaded and composed
    //      into an output frame and delivered (a streaming thread, which holds its input's staging
    //      lock), and by every control call after the input lock, so that no layer changes in the
    //      middle of a frame. Stop takes it once after the state change, to wait for a frame still
    //      in progress.
    // An input given a sample turn (offline, CInputPin::SetSampleTurn) waits for each sample's turn
    // between the conversion and the hand-over, holding none of these: it lets the staging lock go
    // after converting and takes it again, then the render lock, once the turn has come. The wait
    // may run the source's work for the turn, control calls among it, which take the input and
    // render locks; and the other inputs hand over under the render lock until the turn comes. No
    // thread ever waits for a turn while it holds the filter, input, staging or render lock.
    // The input list and m_nInputs change only while all three are held (appending in an input's
    // CompleteConnect, removal in an input's Release); any one of them is enough to read the list.
    // Flushes take neither the input lock nor the render lock, so that they can release a
    // downstream filter that blocks a delivery made under the render lock.
    // Besides these, m_csInput0Type is a leaf lock (nothing is taken while it is held) guarding only
    // the published copy of input 0's connection type, which the output pin's QueryAccept reads
    // from any thread without waiting for the three locks; and each input's turn lock
    // (CInputPin::m_csTurn) is a leaf guarding only the pin's sample turn.
    CCritSec m_csRender;
    CCritSec m_csInput;

    mutable std::mutex m_csInput0Type;                // leaf lock
    std::shared_ptr<const CMediaType> m_pInput0Type;  // guarded by m_csInput0Type

    static inline std::atomic<bool> s_bFailInputPinCreation{false};
};
