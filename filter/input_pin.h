// CInputPin: one video input of the mixer and, through its LayerState, one layer of the picture.
//
// It accepts uncompressed video (FORMAT_VideoInfo, MEDIATYPE_Video, RGB32, RGB565, RGB24, YUY2
// or ARGB32, whose alpha the layer is drawn with) and sizes its staging frame from the connection's format.
// Every sample it accepts is converted into the staging frame under the input's own staging lock, then
// uploaded into the layer's texture under the filter's render lock (by exchanging the texture with the
// staging frame's, once the frame lives in a texture of its own), on the upstream filter's streaming thread;
// then the compositor may make an output frame. So inputs convert side by side, and only the
// upload and the composition wait for one another. Connecting it makes the filter append a free input (up to
// 64).
//
// Hidden layers: while a layer is hidden and the upstream allocator has two buffers or more, a
// sample is neither converted nor uploaded; the pin keeps a reference on the newest one (giving
// the previous one back), and converts and shows it when the layer is shown again (before the next
// frame, as that takes the render lock) or when streaming stops or the connection ends, so that
// the layer always has its newest picture. With a single buffer the upstream filter could not
// get one while the pin keeps it, so then every sample is converted as it comes.
//
// Ordered hand-over (ISampleTurnReceiver): an upstream pin whose streams are merged in an order of
// their own (offline runs on virtual time) gives the pin an ISampleTurn when it becomes active.
// Each accepted sample is then converted at once, and only the hand-over (the upload, the
// frame-triggering decision, the composition and the delivery downstream) waits for the sample's
// turn, with no lock of the filter's held while it waits. So the inputs' conversions run side by
// side offline too, while what the inputs hand over, and so every frame, comes in the order and is
// the same as if each sample had been delivered only in its turn. A sample whose stream is taken
// out of the order while it waits (the source is stopping) is handed over to nobody (S_FALSE).
//
// References: one count for all of the pin's interfaces, its own (m_cPinRef), not the filter's.
// The filter's input list holds one reference. A Release that leaves the pin with only the
// list's reference while at least one other input is unconnected destroys the pin (it takes the
// filter lock and then the input lock, and the filter removes it under the render lock). While
// anyone besides the list refers to the pin, the pin holds one reference on the filter, so a
// held pin never outlives its filter (see filter.h, LIFETIME).
//
// Locks (order and meaning in filter.h): the framework calls the connection operations with the
// filter lock held; CheckMediaType, SetMediaType, CompleteConnect, Active and AddRef take the
// input lock; Release takes the filter lock and then the input lock; Receive takes the staging
// lock and then the render lock after the framework's acceptance step, never before it (with a
// turn: the staging lock to convert, then no lock while it waits for the turn, then the staging
// and render locks to hand over); SetMediaType takes the staging and render locks after the input
// lock to replace the frame. SetSampleTurn, BreakConnect and Receive take the turn lock, a leaf.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "formats/keying.h"
#include "layers/layer_state.h"
#include "platform/com/comptr.h"
#include "platform/media/base_pin.h"
#include "platform/media/interfaces.h"
#include "platform/media/mtype.h"
#include "platform/win/page_block.h"

class CFilter;

class CInputPin : public CBaseInputPin, public ISampleTurnReceiver {
public:
    ORVALEN_DECLARE_IUNKNOWN

    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;
    // ISampleTurnReceiver, then the framework's interfaces.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // ISampleTurnReceiver: the turn every accepted sample waits for before its hand-over, or null
    // (hand over at once). Any thread; the turn lock.
    HRESULT STDMETHODCALLTYPE SetSampleTurn(ISampleTurn* pTurn) override;

    // Clears the end-of-stream flag when the filter leaves the stopped state (connected pins).
    HRESULT Active() override;
    // Shows a kept sample of a hidden layer (see above) and gives it back, then decommits the
    // allocator. Called with the filter lock held; takes the staging and render locks.
    HRESULT Inactive() override;
    // S_OK for FORMAT_VideoInfo video of a supported subtype; E_INVALIDARG otherwise.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // Stores the type and makes a staging frame of its size. E_INVALIDARG for a type the pin does
    // not take or a frame size it cannot hold, E_UNEXPECTED without a format block, E_OUTOFMEMORY;
    // on failure the staging frame and its size stay as they were.
    HRESULT SetMediaType(const CMediaType* pmt) override;
    // Drops the allocator (not decommitted) and the sample turn, after showing a kept sample of a
    // hidden layer; the staging frame, its size and the texture stay.
    HRESULT BreakConnect() override;
    // Appends a free input when none is left (up to 64).
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // Positions 0 to 4: video of RGB32, RGB565, RGB24, YUY2, ARGB32, with no format block.
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

    // IPin stream control (filter/input_pin_stream.cpp), each passed downstream through the output
    // pin. End of stream goes on once every connected input has had it (the input lock); flushes
    // and new segments go on at once. BeginFlush and EndFlush take neither the input lock nor the
    // render lock, so that a flush can release a delivery blocked downstream.
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IMemInputPin
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* pAllocator,
                                              BOOL bReadOnly) override;  // E_FAIL for null
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;

    // ---- What the filter, the control interface and the compositor use ----

    CFilter* Owner() const { return m_pOwner; }

    // The layer: placement, opacity, depth test and visibility are written under the input and
    // render locks and read under the render lock; the staging frame's pixels are written under
    // the staging lock (conversion) and read under it and the render lock (upload); the frame
    // and its size are replaced under the input, staging and render locks (SetMediaType), and the
    // frame alone (it moves to another texture's memory) under the staging and render locks
    // (Receive); the texture is made under the filter lock while stopped (SetupScene), and
    // changes places with the back texture under the staging and render locks (Receive).
    LayerState& Layer() { return m_layer; }
    const LayerState& Layer() const { return m_layer; }

    // The chroma and luma keys the conversion applies. Read and written under the input lock,
    // this pin's staging lock and the render lock, taken in that order (StagingLock): the
    // conversion reads them under the staging lock alone.
    CCritSec* StagingLock() { return &m_csStaging; }
    void GetKeysLocked(ChromaKeySettings* pChroma, LumaKeySettings* pLuma) const
    {
        *pChroma = m_chromaKey;
        *pLuma = m_lumaKey;
    }
    void SetKeysLocked(const ChromaKeySettings& chroma, const LumaKeySettings& luma)
    {
        m_chromaKey = chroma;
        m_lumaKey = luma;
        m_keyProgram = MakeKeyProgram(chroma, luma);
    }

    // Remakes the layer's texture (when it has one) with or without reduced levels of its own,
    // the picture copied over, when it is not of that kind already; on failure the layer keeps
    // the texture it has. The input, staging and render locks.
    void SetReducedLevelsLocked(bool bReducedLevels);

    // The frame time of the connection type (AvgTimePerFrame; 0 when it does not say). Set under
    // the render lock (SetMediaType), read under it.
    REFERENCE_TIME FrameTimeRenderLocked() const { return m_rtFrameTime; }

    // End of stream since the pin last became active. The input lock.
    BOOL EndOfStreamInputLocked() const { return m_bEndOfStream; }

    // Shows or hides the layer. A layer shown again first converts and uploads the sample it kept
    // while hidden, so that the next frame shows its newest picture. The input lock held; takes
    // the staging and render locks.
    void SetVisibleInputLocked(BOOL visible);

    // The pin's own count, for tests.
    LONG PinRefCountForTesting() const { return m_cPinRef; }

    // Test hook: while set, SetMediaType cannot allocate a staging frame (E_OUTOFMEMORY).
    static void SetStagingAllocationFailsForTesting(bool fail);
    // Test hook: Receive calls pfn(pin) after converting a sample and before it takes the render
    // lock, while set (null clears it). Set it while no sample flows.
    static void SetAfterConversionHookForTesting(void (*pfn)(CInputPin*));
    // Samples converted into a staging frame by every pin so far, for tests.
    static std::uint64_t ConversionCountForTesting() { return s_nConversions.load(); }
    // Test hook: while set, the pins do not offer ISampleTurnReceiver, so that a scheduled source
    // delivers each sample only in its turn (the serial path). Set it before connecting.
    static void SetRefuseSampleTurnForTesting(bool refuse);

private:
    friend class CFilter;  // the only creator and destroyer

    CInputPin(LPCWSTR pName, CFilter* pOwner, HRESULT* phr);
    ~CInputPin() override;

    // The hand-over of a sample converted (or not: bConverted) into the staging frame, or left
    // unconverted as its layer was hidden (bDeferred): takes the render lock, keeps a deferred
    // sample while the layer is still hidden (converting it now if it is not), shows the picture
    // in the layer's texture and lets the compositor make a frame. The staging lock.
    HRESULT HandOverStagingLocked(IMediaSample* pSample, const GUID& subtype, bool bConverted,
                                  bool bDeferred);
    // Converts the kept sample of a hidden layer, shows it in the layer's texture and gives it
    // back; nothing without one. Staging and render locks.
    void ShowKeptSampleLocked();
    // The sample turn, with a reference for the caller, or null. Takes the turn lock.
    ComPtr<ISampleTurn> SampleTurn();

    // Converts the sample's frame into the staging frame, by the connection's subtype; false when
    // it converted nothing (a sample shorter than a frame: the layer keeps its last picture).
    // Staging lock.
    bool ConvertSampleStagingLocked(const BYTE* pData, std::size_t cbData, const GUID& subtype);
    // The same for a sample's bytes (its actual data, never more than its buffer).
    bool ConvertMediaSampleStagingLocked(IMediaSample* pSample, const GUID& subtype);

    // Makes the layer's texture show the input's picture: the last frame converted (bConverted:
    // just now, into the staging frame), or the zeros of a new staging frame. When the staging
    // frame is the back texture of the layer's texture and holds a new frame, the two change
    // places and nothing is copied; otherwise the staging frame is copied in (UploadFrame) and,
    // where the sizes allow, a back texture is made for the next frame. Staging and render locks.
    void ShowPictureLocked(bool bConverted);
    // ShowPictureLocked, after giving the layer the alpha of a picture just converted. Staging and
    // render locks.
    void ShowConvertedPictureLocked(bool bConverted);
    // Whether the texture has the layer's frame size (UploadFrame copies only what fits into a
    // texture of another size). Staging or render lock, as for the size.
    bool FitsLayerLocked(IDirect3DTexture9* pTexture) const;
    // Makes m_pBackTexture a locked texture of pFront's device and size, whose bits become the
    // staging frame; false (and nothing changed) when it cannot be made or its rows have gaps.
    bool MakeBackTextureLocked(IDirect3DTexture9* pFront);
    // When the layer has a texture of its frame's size but no back texture yet, makes the back
    // texture and moves the staging frame's picture into it. Called as streaming starts, so that
    // the first sample's hand-over under the render lock changes two textures' places instead of
    // allocating a frame and copying one (milliseconds each at 1080p, with every input waiting).
    // Takes the staging and render locks.
    void PrepareBackTexture();
    // Unlocks and releases the back texture, and forgets the texture it was made for.
    void ReleaseBackTextureLocked();

    CFilter* m_pOwner;
    LONG m_cPinRef = 0;  // the input lock
    LayerState m_layer;
    // The staging lock: the staging frame's pixels are written under it (Receive), and the frame
    // with its size (m_layer.m_pStaging, m_nWidth, m_nHeight) is replaced under it and the render
    // lock (SetMediaType); either one is enough to read the size. Between the input lock and the
    // render lock in the filter's lock order (filter.h); no thread holds two inputs' at once.
    CCritSec m_csStaging;
    // The keys and their program (see StagingLock); whether the connection's format carries
    // alpha, and whether the picture in the staging frame does (its format's or a key's), which
    // the hand-over gives the layer with the picture. The staging lock.
    ChromaKeySettings m_chromaKey;
    LumaKeySettings m_lumaKey;
    KeyProgram m_keyProgram;
    bool m_bFormatAlpha = false;
    bool m_bConvertedAlpha = false;
    // Staging frames made so far (SetMediaType), under the staging lock: a sample converted before
    // its turn whose frame was replaced while it waited has no picture to show any more.
    std::uint64_t m_nStagingFrames = 0;
    // Hidden layers (see above), all under the staging lock, m_pKept and m_kept subtype also
    // under the render lock when set: whether the layer is hidden (m_layer.m_bVisible's opposite,
    // written with it), whether the upstream allocator lets the pin keep a sample (set as
    // streaming starts), and the newest sample of the hidden layer with its connection subtype.
    bool m_bHidden = false;
    bool m_bMayKeepSamples = false;
    ComPtr<IMediaSample> m_pKept;
    GUID m_keptSubtype = GUID_NULL;
    // The turn lock, a leaf (nothing is taken while it is held), and the sample turn it guards,
    // set by the upstream pin (SetSampleTurn) and read at the start of each Receive.
    std::mutex m_csTurn;
    ComPtr<ISampleTurn> m_pTurn;
    // The staging frame (m_layer.m_pStaging) is one of two memories. Until the input has a
    // texture of its frame's size, m_stagingFrame. From then on the bits of m_pBackTexture, a
    // second texture of the layer's size, kept locked, never drawn while it is the back one; a
    // new frame is converted into it outside the render lock and then changes places with the
    // layer's texture under it, so that no frame is copied into a texture (the texture
    // calls themselves come under the render lock only). m_pBackFor is the layer texture the back
    // one was made for (one reference): the two change places only while it is still the
    // layer's, as the output's setup makes the layer's texture anew. m_bPictureInTexture: the
    // input's picture is in m_pBackFor, and the staging frame holds an older one. All three, and
    // the switch of the staging frame, under the staging and render locks.
    orvalen::win::CPageBlock m_stagingFrame;  // owns m_layer.m_pStaging while there is no back texture
    IDirect3DTexture9* m_pBackTexture = nullptr;
    IDirect3DTexture9* m_pBackFor = nullptr;
    bool m_bPictureInTexture = false;
    BOOL m_bEndOfStream = FALSE;       // the input lock
    REFERENCE_TIME m_rtFrameTime = 0;  // the render lock

    static inline std::atomic<bool> s_bFailStagingAllocation{false};
    static inline std::atomic<void (*)(CInputPin*)> s_pfnAfterConversion{nullptr};
    static inline std::atomic<bool> s_bRefuseSampleTurn{false};
    static inline std::atomic<std::uint64_t> s_nConversions{0};
};
