// Small COM objects shared by the platform/com tests: two interfaces, an object offering both
// (aggregatable), and a spying outer object that counts what reaches it.
#pragma once

#include "platform/com/unknown.h"

inline constexpr IID IID_ITestThing{
    0x5A3C0E11, 0x7B42, 0x4E0D, {0x9A, 0x61, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66}};
inline constexpr IID IID_ITestOther{
    0x5A3C0E12, 0x7B42, 0x4E0D, {0x9A, 0x61, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66}};

class ITestThing : public IUnknown {
public:
    virtual int STDMETHODCALLTYPE Value() = 0;

protected:
    ~ITestThing() = default;
};

class ITestOther : public IUnknown {
public:
    virtual int STDMETHODCALLTYPE Twice() = 0;

protected:
    ~ITestOther() = default;
};

ORVALEN_DECLARE_INTERFACE_IID(ITestThing, IID_ITestThing)
ORVALEN_DECLARE_INTERFACE_IID(ITestOther, IID_ITestOther)

// Offers ITestThing and ITestOther. Counts its destructions in a counter the test supplies.
class CThing : public ITestThing, public ITestOther, public CUnknown {
public:
    CThing(IUnknown* pOuter, int* pnDestroyed, int value = 7)
        : CUnknown(pOuter), m_pnDestroyed(pnDestroyed), m_nValue(value)
    {
    }
    CThing(const CThing&) = delete;
    CThing& operator=(const CThing&) = delete;
    ORVALEN_DECLARE_IUNKNOWN

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_ITestThing) return GetInterface(static_cast<ITestThing*>(this), ppv);
        if (riid == IID_ITestOther) return GetInterface(static_cast<ITestOther*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    int STDMETHODCALLTYPE Value() override { return m_nValue; }
    int STDMETHODCALLTYPE Twice() override { return 2 * m_nValue; }

    // When set, the destructor takes and drops a reference on itself, as an object does that
    // hands itself to a helper while it is torn down.
    bool m_bTouchSelfInDestructor = false;

protected:
    ~CThing() override
    {
        if (m_bTouchSelfInDestructor) {
            AddRef();
            Release();
        }
        if (m_pnDestroyed != nullptr) ++*m_pnDestroyed;
    }

private:
    int* m_pnDestroyed;
    int m_nValue;
};

// An outer object written by hand, so that a test sees each call that an aggregated inner object
// forwards to it. It owns the inner object through the inner unknown.
class CSpyOuter final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        ++m_nQueryInterface;
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (riid == IID_ITestThing && m_pInner != nullptr) return m_pInner->QueryInterface(riid, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        ++m_nAddRef;
        return static_cast<ULONG>(++m_cRef);
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ++m_nRelease;
        return static_cast<ULONG>(--m_cRef);
    }

    IUnknown* m_pInner = nullptr;
    long m_cRef = 1;
    int m_nQueryInterface = 0;
    int m_nAddRef = 0;
    int m_nRelease = 0;
};
