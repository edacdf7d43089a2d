// The class-factory side of an in-process server: the factory table a module supplies as data,
// the class factory handed out for one of its entries, and the module entry routines built on
// them (DllEntryPoint, DllGetClassObject, DllCanUnloadNow).
//
// A module that links these routines defines the data they read:
//   CFactoryTemplate g_Templates[];   its creatable classes, searched in order
//   int g_cTemplates;                 their count
//   RESOURCE_ENTRY g_Resources[];     the resources it carries (platform/win/module.h)
//   UINT g_cResources;                their count
// and exports DllMain (which calls DllEntryPoint), DllGetClassObject and DllCanUnloadNow by name,
// with C linkage so that the loader finds them under those names.
//
// Threads: the routines may be called on any thread at any time after process attach. The table
// is read-only. Object and lock counts are atomics (CModuleCounters, platform/com/unknown.h).
#pragma once

#include "platform/com/unknown.h"
#include "platform/media/interfaces.h"
#include "platform/win/module.h"

// A class's creation function: a new object aggregated with pUnkOuter (when not null), as its
// non-delegating unknown with no reference taken yet, or null. *phr is S_OK on entry; the function
// stores a failure there when construction failed (the object, if any, is then destroyed).
using LPFNNewCOMObject = CUnknown* (*)(IUnknown* pUnkOuter, HRESULT* phr);
// A class's initialisation routine, called with TRUE and the class identifier at process attach
// and with FALSE at process detach.
using LPFNInitRoutine = void (*)(BOOL bLoading, const CLSID* rclsid);

// One creatable class of a module. The fields are in the order the table is written in.
struct CFactoryTemplate {
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;  // null for a class that is not a filter

    BOOL IsClassID(REFCLSID rclsid) const { return IsEqualGUID(*m_ClsID, rclsid) ? TRUE : FALSE; }
    CUnknown* CreateInstance(IUnknown* pUnkOuter, HRESULT* phr) const { return m_lpfnNew(pUnkOuter, phr); }
};

// The module's data, defined by the module (see above).
extern const CFactoryTemplate g_Templates[];
extern const int g_cTemplates;
extern const RESOURCE_ENTRY g_Resources[];
extern const UINT g_cResources;

// The class factory of one table entry. It counts as a live object of the module for as long as
// it exists, like every CUnknown.
class CClassFactory final : public CUnknown, public IClassFactory {
public:
    ORVALEN_DECLARE_IUNKNOWN

    explicit CClassFactory(const CFactoryTemplate* pTemplate);

    // IUnknown and IClassFactory only.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // E_POINTER for a null ppv; E_NOINTERFACE when pUnkOuter is given and riid is not IUnknown
    // (nothing is created). Otherwise calls the entry's creation function with *phr preset to
    // S_OK: a null object gives that result if it is a failure, else E_OUTOFMEMORY; an object
    // returned with a failure is destroyed and the failure returned; else the result of asking the
    // object for riid (the object is destroyed when that fails). Nothing is written to *ppv on failure.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;

    // Adds one to (TRUE) or takes one from (FALSE) the module's server lock count; S_OK.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;

private:
    const CFactoryTemplate* m_pTemplate;
};

// The entry routine a module's DllMain hands its arguments to. Process attach: keeps hInstance in
// g_hInst, switches thread notifications off, registers g_Resources as the module's resources and
// calls every entry's initialisation routine with TRUE. Process detach: the routines with FALSE,
// then the resources are withdrawn and g_hInst is cleared. TRUE for every reason.
BOOL DllEntryPoint(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved);

extern "C" {
// E_NOINTERFACE unless riid is IUnknown or IClassFactory (whatever the class); E_POINTER for a null
// ppv; CLASS_E_CLASSNOTAVAILABLE when no entry has the class; E_OUTOFMEMORY (null stored) when the
// factory cannot be allocated; else S_OK with a new class factory holding one reference.
HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
// S_OK when the server lock count is not positive and no object of the module is alive (class
// factories included), else S_FALSE.
HRESULT STDMETHODCALLTYPE DllCanUnloadNow();
}
