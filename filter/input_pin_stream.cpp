// Stream control of an input pin: end of stream gathered over the connected inputs, flushes and
// new segments passed downstream at once.
//
// Locks: EndOfStream holds the input lock around the flag change and the test over the inputs,
// and forwards the end after letting it go; NewSegment holds it around the forwarding too (and
// records the segment after letting it go). BeginFlush and EndFlush
// take neither the input lock nor the render lock: a delivery blocked downstream holds the render lock (and a
// control call may hold the input lock while it waits for the render lock), and only the flush travelling
// downstream can release it.
#include "compositor/compose.h"
#include "filter/filter.h"
#include "filter/input_pin.h"
#include "filter/output_pin.h"

HRESULT CInputPin::EndOfStream()
{
    bool bAllEnded = false;
    {
        CAutoLock lock(m_pOwner->InputLock());
        m_bEndOfStream = TRUE;
        bAllEnded = m_pOwner->AllInputsAtEndOfStream() != FALSE;
        const bool bPace = m_pOwner->GetInputPin(0) == this;
        if (bPace || bAllEnded) {
            CAutoLock lockRender(m_pOwner->RenderLock());
            // Input 0 paces the frames while it delivers; once it has ended, the other inputs'
            // samples make them.
            if (bPace) m_pOwner->PaceEndedRenderLocked() = true;
            // A frame that the frame limit held back goes out before the end, once its slot has
            // come; its failure is the stream's last frame lost, and the end still goes on.
            if (bAllEnded) (void)ComposeHeldBackFrame(m_pOwner);
        }
    }
    // The end goes downstream without the input lock: a renderer at end of stream asks the
    // output's seeking for the stop position, which reaches the output pin's connection under the
    // filter lock, and the filter lock is never taken under the input lock (the graph's Stop,
    // holding the filter lock while it lists the pins, would wait for this thread for ever).
    if (bAllEnded) {
        const HRESULT hr = m_pOwner->OutputPin()->DeliverEndOfStream();
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT CInputPin::BeginFlush()
{
    const HRESULT hr = m_pOwner->OutputPin()->DeliverBeginFlush();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::BeginFlush();
}

HRESULT CInputPin::EndFlush()
{
    const HRESULT hr = m_pOwner->OutputPin()->DeliverEndFlush();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::EndFlush();
}

HRESULT CInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    {
        CAutoLock lock(m_pOwner->InputLock());
        const HRESULT hr = m_pOwner->OutputPin()->DeliverNewSegment(tStart, tStop, dRate);
        if (FAILED(hr)) return hr;
    }
    // The framework records the segment under the pin's lock, the filter lock, which must not be
    // taken while the input lock is held.
    return CBasePin::NewSegment(tStart, tStop, dRate);
}
