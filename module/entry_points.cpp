// The five routines the module exports by name. DllGetClassObject and DllCanUnloadNow come from the
// platform's class-factory code (platform/media/class_factory.cpp) and read this module's tables.
#include "module/module.h"
#include "platform/media/registration.h"

extern "C" {

// Called by the loader with process attach right after loading the module and with process detach
// just before unloading it.
BOOL STDMETHODCALLTYPE DllMain(HINSTANCE hModule, DWORD dwReason, LPVOID lpReserved)
{
    return DllEntryPoint(hModule, dwReason, lpReserved);
}

// The class keys of both classes and the filter's mapper record (platform/media/registration.h).
HRESULT STDMETHODCALLTYPE DllRegisterServer()
{
    return AMovieDllRegisterServer2(TRUE);
}

HRESULT STDMETHODCALLTYPE DllUnregisterServer()
{
    return AMovieDllRegisterServer2(FALSE);
}

}  // extern "C"
