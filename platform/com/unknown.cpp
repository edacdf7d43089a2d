#include "platform/com/unknown.h"

CUnknown::CUnknown(IUnknown* pUnk) : m_pUnknown(pUnk != nullptr ? pUnk : &m_inner)
{
    ++CModuleCounters::s_nObjects;
}

CUnknown::~CUnknown()
{
    --CModuleCounters::s_nObjects;
}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown) return GetInterface(&m_inner, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef()
{
    return static_cast<ULONG>(++m_cRef);
}

ULONG CUnknown::NonDelegatingRelease()
{
    const long count = --m_cRef;
    if (count == 0) {
        // Stabilise the count so that AddRef/Release pairs made by the destructor (an object
        // releasing an aggregated inner object, say) cannot bring it to zero a second time.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count > 0 ? count : 0);
}

HRESULT CUnknown::GetInterface(IUnknown* p, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = p;
    p->AddRef();
    return S_OK;
}
