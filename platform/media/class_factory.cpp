#include "platform/media/class_factory.h"

#include <new>

CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate) : m_pTemplate(pTemplate) {}

HRESULT CClassFactory::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IClassFactory) return GetInterface(static_cast<IClassFactory*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    // An aggregated object is reached only through its inner unknown.
    if (pUnkOuter != nullptr && riid != IID_IUnknown) return E_NOINTERFACE;

    HRESULT hr = S_OK;
    CUnknown* pObject = m_pTemplate->CreateInstance(pUnkOuter, &hr);
    if (pObject == nullptr) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    // One reference held across the query: a failed construction or query destroys the object
    // through its own Release rather than a delete from outside.
    pObject->NonDelegatingAddRef();
    if (SUCCEEDED(hr)) {
        void* pInterface = nullptr;
        hr = pObject->NonDelegatingQueryInterface(riid, &pInterface);
        if (SUCCEEDED(hr)) *ppv = pInterface;
    }
    pObject->NonDelegatingRelease();
    return hr;
}

HRESULT CClassFactory::LockServer(BOOL fLock)
{
    CModuleCounters::LockServer(fLock != FALSE);
    return S_OK;
}

BOOL DllEntryPoint(HINSTANCE hInstance, DWORD dwReason, LPVOID /*lpReserved*/)
{
    switch (dwReason) {
        case DLL_PROCESS_ATTACH:
            DisableThreadLibraryCalls(hInstance);
            g_hInst = hInstance;
#ifndef _WIN32  // the system finds an image's resources in the image itself
            RegisterModuleResources(hInstance, g_Resources, g_cResources);
#endif
            for (int i = 0; i < g_cTemplates; ++i)
                if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
            break;
        case DLL_PROCESS_DETACH:
            for (int i = 0; i < g_cTemplates; ++i)
                if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
#ifndef _WIN32
            UnregisterModuleResources(hInstance);
#endif
            g_hInst = nullptr;  // the handle dies with the unload
            break;
        default:
            break;
    }
    return TRUE;
}

extern "C" HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    if (ppv == nullptr) return E_POINTER;
    for (int i = 0; i < g_cTemplates; ++i) {
        if (!g_Templates[i].IsClassID(rclsid)) continue;
        auto* pFactory = new (std::nothrow) CClassFactory(&g_Templates[i]);
        if (pFactory == nullptr) {
            *ppv = nullptr;
            return E_OUTOFMEMORY;
        }
        return pFactory->NonDelegatingQueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT STDMETHODCALLTYPE DllCanUnloadNow()
{
    return CModuleCounters::CanUnload() ? S_OK : S_FALSE;
}
