// The built module, loaded by path for a test the way a host loads it: dlopen, then DllMain with
// process attach; on destruction DllMain with process detach, then dlclose.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/com/unknown.h"
#include "platform/win/module.h"

struct CModuleEntryPoints {
    using DllMainFn = BOOL (*)(HINSTANCE, DWORD, LPVOID);
    using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
    using DllHresultFn = HRESULT (*)();

    DllMainFn pfnDllMain = nullptr;
    DllGetClassObjectFn pfnDllGetClassObject = nullptr;
    DllHresultFn pfnDllCanUnloadNow = nullptr;
    DllHresultFn pfnDllRegisterServer = nullptr;
    DllHresultFn pfnDllUnregisterServer = nullptr;
};

class CLoadedModuleForTesting : public CModuleEntryPoints {
public:
    explicit CLoadedModuleForTesting(const std::string& path = ORVALEN_MODULE_PATH)
    {
        m_pHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_pHandle == nullptr) {
            ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
            return;
        }
        pfnDllMain = Find<DllMainFn>("DllMain");
        pfnDllGetClassObject = Find<DllGetClassObjectFn>("DllGetClassObject");
        pfnDllCanUnloadNow = Find<DllHresultFn>("DllCanUnloadNow");
        pfnDllRegisterServer = Find<DllHresultFn>("DllRegisterServer");
        pfnDllUnregisterServer = Find<DllHresultFn>("DllUnregisterServer");
        if (pfnDllMain) {
            EXPECT_TRUE(pfnDllMain(Handle(), DLL_PROCESS_ATTACH, nullptr));
        }
    }
    ~CLoadedModuleForTesting()
    {
        if (m_pHandle == nullptr) return;
        if (pfnDllMain) {
            EXPECT_TRUE(pfnDllMain(Handle(), DLL_PROCESS_DETACH, nullptr));
        }
        dlclose(m_pHandle);
    }
    CLoadedModuleForTesting(const CLoadedModuleForTesting&) = delete;
    CLoadedModuleForTesting& operator=(const CLoadedModuleForTesting&) = delete;

    bool Loaded() const { return m_pHandle != nullptr && pfnDllGetClassObject != nullptr; }
    HINSTANCE Handle() const { return static_cast<HINSTANCE>(m_pHandle); }

private:
    template <typename Fn>
    Fn Find(const char* name)
    {
        void* p = dlsym(m_pHandle, name);
        if (p == nullptr) ADD_FAILURE() << "the module does not export " << name;
        return reinterpret_cast<Fn>(p);
    }

    void* m_pHandle = nullptr;
};
