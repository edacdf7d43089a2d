// The built module, loaded by path for a test the way a host loads it (CoLoadInprocModule: dlopen,
// then DllMain with process attach); on destruction it is unloaded again once nothing of it is
// alive (CoFreeUnusedLibraries: DllMain with process detach, then dlclose).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/com/com_runtime.h"

class CLoadedModuleForTesting {
public:
    explicit CLoadedModuleForTesting(const std::string& path = ORVALEN_MODULE_PATH)
    {
        const HRESULT hr = CoLoadInprocModule(path, &m_pModule);
        if (FAILED(hr)) {
            ADD_FAILURE() << "cannot load " << path << ": " << HResultName(hr);
            return;
        }
        pfnDllGetClassObject = m_pModule->pfnDllGetClassObject;
        pfnDllCanUnloadNow = m_pModule->pfnDllCanUnloadNow;
        pfnDllRegisterServer = m_pModule->pfnDllRegisterServer;
        pfnDllUnregisterServer = m_pModule->pfnDllUnregisterServer;
        if (!m_pModule->pfnDllMain || !pfnDllGetClassObject || !pfnDllCanUnloadNow || !pfnDllRegisterServer ||
            !pfnDllUnregisterServer)
            ADD_FAILURE() << path << " lacks one of the five entry points";
    }
    ~CLoadedModuleForTesting()
    {
        CoFreeUnusedLibraries();
        EXPECT_EQ(CoLoadedModuleCountForTesting(), 0) << "something of the module is still alive";
    }
    CLoadedModuleForTesting(const CLoadedModuleForTesting&) = delete;
    CLoadedModuleForTesting& operator=(const CLoadedModuleForTesting&) = delete;

    bool Loaded() const { return m_pModule != nullptr && pfnDllGetClassObject != nullptr; }

    CInprocModule::DllGetClassObjectFn pfnDllGetClassObject = nullptr;
    CInprocModule::DllHresultFn pfnDllCanUnloadNow = nullptr;
    CInprocModule::DllHresultFn pfnDllRegisterServer = nullptr;
    CInprocModule::DllHresultFn pfnDllUnregisterServer = nullptr;

private:
    const CInprocModule* m_pModule = nullptr;
};
