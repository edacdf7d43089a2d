#include "platform/com/com_runtime.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/registry.h"
#include "platform/com/text.h"

namespace {

constexpr DWORD kDllProcessDetach = 0;
constexpr DWORD kDllProcessAttach = 1;

thread_local int t_nInitCount = 0;
thread_local DWORD t_dwInitModel = 0;
std::atomic<int> s_nInitialisedThreads{0};

// Class objects registered by the process; guarded by s_csClassObjects.
struct RegisteredClassObject {
    CLSID clsid;
    IUnknown* pUnk;  // one reference
};
std::mutex s_csClassObjects;
std::map<DWORD, RegisteredClassObject> s_classObjects;
DWORD s_dwNextCookie = 1;

// Loaded modules by path; guarded by s_csModules, which is also held while their entry points run.
std::recursive_mutex s_csModules;
std::map<std::string, std::unique_ptr<CInprocModule>> s_modules;

// Whether the file is a whole 64-bit ELF shared object: every loadable segment lies inside the
// file. The loader maps segments without reading them, so a cut-short file would fault (SIGBUS)
// on first use instead of failing to load.
bool IsCompleteSharedObject(const std::string& path, std::uint64_t cbFile)
{
    std::ifstream file(path, std::ios::binary);
    Elf64_Ehdr eh{};
    if (!file.read(reinterpret_cast<char*>(&eh), sizeof(eh)) ||
        std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_type != ET_DYN || eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 ||
        eh.e_phoff > cbFile || eh.e_phnum * sizeof(Elf64_Phdr) > cbFile - eh.e_phoff)
        return false;
    std::vector<Elf64_Phdr> segments(eh.e_phnum);
    file.seekg(static_cast<std::streamoff>(eh.e_phoff));
    if (!file.read(reinterpret_cast<char*>(segments.data()),
                   static_cast<std::streamsize>(segments.size() * sizeof(Elf64_Phdr))))
        return false;
    for (const Elf64_Phdr& segment : segments)
        if (segment.p_type == PT_LOAD &&
            (segment.p_offset > cbFile || segment.p_filesz > cbFile - segment.p_offset))
            return false;
    return true;
}

// Keeps the libraries a module needs loaded for the rest of the process, while the module itself
// may still be unloaded: libraries such as a windowing toolkit are not made to be unloaded (they
// keep caches, exit routines and threads of their own) and would otherwise go with the module.
void KeepDependenciesLoaded(void* pHandle)
{
    link_map* pMap = nullptr;
    if (dlinfo(pHandle, RTLD_DI_LINKMAP, &pMap) != 0 || pMap == nullptr || pMap->l_ld == nullptr) return;
    const char* pStrings = nullptr;
    for (const ElfW(Dyn)* d = pMap->l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag != DT_STRTAB) continue;
        // The loader has relocated the entry to an address on this platform; an offset is made one.
        const auto addr = static_cast<ElfW(Addr)>(d->d_un.d_ptr);
        pStrings = reinterpret_cast<const char*>(addr < pMap->l_addr ? addr + pMap->l_addr : addr);
    }
    if (pStrings == nullptr) return;
    for (const ElfW(Dyn)* d = pMap->l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag != DT_NEEDED) continue;
        // Already loaded with the module: this only marks it as never to be unloaded.
        if (void* pLib = dlopen(pStrings + d->d_un.d_val, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
            dlclose(pLib);
    }
}

template <typename Fn>
Fn Export(void* pHandle, const char* name)
{
    return reinterpret_cast<Fn>(dlsym(pHandle, name));
}

// Loads the module at path into the table; s_csModules must be held.
HRESULT LoadLocked(const std::string& path, CInprocModule** ppModule)
{
    if (const auto it = s_modules.find(path); it != s_modules.end()) {
        *ppModule = it->second.get();
        return S_OK;
    }
    struct stat st {};
    if (path.empty() || path.front() != '/' || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return CO_E_DLLNOTFOUND;
    if (!IsCompleteSharedObject(path, static_cast<std::uint64_t>(st.st_size))) return CO_E_ERRORINDLL;
    void* pHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (pHandle == nullptr) return CO_E_ERRORINDLL;
    KeepDependenciesLoaded(pHandle);
    auto pModule = std::make_unique<CInprocModule>();
    pModule->strPath = path;
    pModule->pHandle = pHandle;
    pModule->pfnDllMain = Export<CInprocModule::DllMainFn>(pHandle, "DllMain");
    pModule->pfnDllGetClassObject = Export<CInprocModule::DllGetClassObjectFn>(pHandle, "DllGetClassObject");
    pModule->pfnDllCanUnloadNow = Export<CInprocModule::DllHresultFn>(pHandle, "DllCanUnloadNow");
    pModule->pfnDllRegisterServer = Export<CInprocModule::DllHresultFn>(pHandle, "DllRegisterServer");
    pModule->pfnDllUnregisterServer = Export<CInprocModule::DllHresultFn>(pHandle, "DllUnregisterServer");
    if (pModule->pfnDllMain && !pModule->pfnDllMain(pHandle, kDllProcessAttach, nullptr)) {
        dlclose(pHandle);
        return CO_E_ERRORINDLL;
    }
    *ppModule = pModule.get();
    s_modules.emplace(path, std::move(pModule));
    return S_OK;
}

HRESULT ClassObjectFromModuleLocked(const std::string& path, REFCLSID rclsid, REFIID riid, void** ppv)
{
    CInprocModule* pModule = nullptr;
    const HRESULT hr = LoadLocked(path, &pModule);
    if (FAILED(hr)) return hr;
    if (pModule->pfnDllGetClassObject == nullptr) return CO_E_ERRORINDLL;
    void* p = nullptr;
    const HRESULT hrObject = pModule->pfnDllGetClassObject(rclsid, riid, &p);
    if (SUCCEEDED(hrObject)) *ppv = p;
    return hrObject;
}

bool IsInitialised()
{
    return t_nInitCount > 0;
}

}  // namespace

HRESULT CoInitialize(void* pvReserved)
{
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(void* /*pvReserved*/, DWORD dwCoInit)
{
    if (t_nInitCount > 0) {
        if (dwCoInit != t_dwInitModel) return RPC_E_CHANGED_MODE;
        ++t_nInitCount;
        return S_FALSE;
    }
    t_nInitCount = 1;
    t_dwInitModel = dwCoInit;
    ++s_nInitialisedThreads;
    return S_OK;
}

void CoUninitialize()
{
    if (t_nInitCount == 0) return;
    if (--t_nInitCount == 0 && --s_nInitialisedThreads == 0) CoFreeUnusedLibraries();
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD /*dwClsContext*/, DWORD /*flags*/,
                              DWORD* lpdwRegister)
{
    if (pUnk == nullptr || lpdwRegister == nullptr) return E_INVALIDARG;
    pUnk->AddRef();
    std::lock_guard lock(s_csClassObjects);
    const DWORD cookie = s_dwNextCookie++;
    s_classObjects.emplace(cookie, RegisteredClassObject{rclsid, pUnk});
    *lpdwRegister = cookie;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister)
{
    IUnknown* pUnk = nullptr;
    {
        std::lock_guard lock(s_csClassObjects);
        const auto it = s_classObjects.find(dwRegister);
        if (it == s_classObjects.end()) return CO_E_OBJNOTREG;
        pUnk = it->second.pUnk;
        s_classObjects.erase(it);
    }
    pUnk->Release();
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* /*pvReserved*/, REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (!IsInitialised()) return CO_E_NOTINITIALIZED;
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
    {
        IUnknown* pUnk = nullptr;
        {
            std::lock_guard lock(s_csClassObjects);
            for (const auto& [cookie, entry] : s_classObjects) {
                if (entry.clsid == rclsid) {
                    pUnk = entry.pUnk;
                    pUnk->AddRef();
                    break;
                }
            }
        }
        if (pUnk) {
            const HRESULT hr = pUnk->QueryInterface(riid, ppv);
            pUnk->Release();
            return hr;
        }
    }
    std::wstring path;
    const HRESULT hr =
        RegistryGetString(L"CLSID\\" + GuidToWString(rclsid) + L"\\InprocServer32", nullptr, &path);
    if (hr == HResultFromWin32(ERROR_FILE_NOT_FOUND) || (SUCCEEDED(hr) && path.empty()))
        return REGDB_E_CLASSNOTREG;
    if (FAILED(hr)) return hr;
    std::lock_guard lock(s_csModules);
    return ClassObjectFromModuleLocked(Utf8FromWide(path), rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    IClassFactory* pFactory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&pFactory));
    if (FAILED(hr)) return hr;
    void* p = nullptr;
    hr = pFactory->CreateInstance(pUnkOuter, riid, &p);
    pFactory->Release();
    if (SUCCEEDED(hr)) *ppv = p;
    return hr;
}

void CoFreeUnusedLibraries()
{
    std::lock_guard lock(s_csModules);
    for (auto it = s_modules.begin(); it != s_modules.end();) {
        CInprocModule& module = *it->second;
        if (module.pfnDllCanUnloadNow == nullptr || module.pfnDllCanUnloadNow() != S_OK) {
            ++it;
            continue;
        }
        if (module.pfnDllMain) module.pfnDllMain(module.pHandle, kDllProcessDetach, nullptr);
        dlclose(module.pHandle);
        it = s_modules.erase(it);
    }
}

HRESULT CoLoadInprocModule(const std::string& path, const CInprocModule** ppModule)
{
    if (ppModule == nullptr) return E_POINTER;
    std::lock_guard lock(s_csModules);
    CInprocModule* pModule = nullptr;
    const HRESULT hr = LoadLocked(path, &pModule);
    if (SUCCEEDED(hr)) *ppModule = pModule;
    return hr;
}

HRESULT CoGetClassObjectFromModule(const std::string& path, REFCLSID rclsid, REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    std::lock_guard lock(s_csModules);
    return ClassObjectFromModuleLocked(path, rclsid, riid, ppv);
}

int CoLoadedModuleCountForTesting()
{
    std::lock_guard lock(s_csModules);
    return static_cast<int>(s_modules.size());
}
