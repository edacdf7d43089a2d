// A small in-process server whose DllMain writes each call's reason ("attach", "detach") as a
// line to the file named by ORVALEN_TEST_DLLMAIN_LOG, for tests of how the loader loads and
// unloads a module. It serves no class and can always be unloaded.
#include <cstdio>
#include <cstdlib>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"

extern "C" [[gnu::visibility("default")]] BOOL DllMain(void* /*hModule*/, DWORD dwReason,
                                                       void* /*lpReserved*/)
{
    if (const char* path = std::getenv("ORVALEN_TEST_DLLMAIN_LOG")) {
        if (FILE* f = std::fopen(path, "a")) {
            std::fputs(dwReason == 1 ? "attach\n" : dwReason == 0 ? "detach\n" : "other\n", f);
            std::fclose(f);
        }
    }
    return TRUE;
}

extern "C" [[gnu::visibility("default")]] HRESULT DllGetClassObject(REFCLSID /*rclsid*/, REFIID /*riid*/,
                                                                    void** ppv)
{
    if (ppv) *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" [[gnu::visibility("default")]] HRESULT DllCanUnloadNow()
{
    return S_OK;
}
