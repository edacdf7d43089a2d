#include "platform/com/com_runtime.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/file_trust.h"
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

// Why the last load of this thread failed, for the tools' messages. A plain array: a thread_local
// with a destructor would keep a module that loads others from being unloaded.
thread_local char t_szLoadError[512];

HRESULT LoadFailure(HRESULT hr, const std::string& reason)
{
    std::snprintf(t_szLoadError, sizeof(t_szLoadError), "%s", reason.c_str());
    return hr;
}

// The file an absolute module path names, every symbolic link and "." or ".." resolved one
// component at a time. A path that passes through /proc is refused: its links (/proc/self/cwd,
// /proc/self/root, /proc/<pid>/fd/...) lead to another file in each process, such as one in
// whatever folder a program was started from.
HRESULT ResolveModulePath(const std::string& path, std::string* pResolved)
{
    if (path.empty() || path.front() != '/')
        return LoadFailure(CO_E_DLLNOTFOUND, "the module path \"" + path + "\" is not absolute");
    std::vector<std::string> pending;  // components still to walk, the next one last
    auto push = [&](const std::string& text) {
        std::vector<std::string> parts;
        for (std::size_t at = 0; at <= text.size();) {
            const std::size_t slash = std::min(text.find('/', at), text.size());
            parts.push_back(text.substr(at, slash - at));
            at = slash + 1;
        }
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    push(path);
    std::string resolved;  // empty: the root
    int nLinks = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.back());
        pending.pop_back();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            resolved.resize(resolved.rfind('/') == std::string::npos ? 0 : resolved.rfind('/'));
            continue;
        }
        const std::string next = resolved + "/" + part;
        if (next == "/proc")
            return LoadFailure(E_ACCESSDENIED, "the module path " + path +
                                                   " leads through /proc, which names a different file in "
                                                   "each process");
        struct stat st {};
        if (lstat(next.c_str(), &st) != 0)
            return LoadFailure(CO_E_DLLNOTFOUND, "there is no module " + path + " (" + next + " is missing)");
        if (!S_ISLNK(st.st_mode)) {
            resolved = next;
            continue;
        }
        if (++nLinks > 40)
            return LoadFailure(CO_E_DLLNOTFOUND, "the module path " + path + " has a loop of links");
        std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1);
        const ssize_t n = readlink(next.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
            return LoadFailure(CO_E_DLLNOTFOUND, "the link " + next + " cannot be read");
        const std::string link(target.data(), static_cast<std::size_t>(n));
        if (link.front() == '/') resolved.clear();
        push(link);
    }
    *pResolved = resolved.empty() ? "/" : resolved;
    return S_OK;
}

// Reads the bytes [offset, offset + size) of the file; false when they are not all there.
bool ReadAt(std::ifstream& file, std::uint64_t cbFile, std::uint64_t offset, void* p, std::uint64_t size)
{
    if (offset > cbFile || size > cbFile - offset) return false;
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(file.read(static_cast<char*>(p), static_cast<std::streamsize>(size)));
}

// Whether the file is a whole 64-bit ELF shared object that exports DllGetClassObject, read from
// the file alone, before anything of it runs (the loader runs a library's constructors as it
// loads it). Whole: every loadable segment lies inside the file, since the loader maps segments
// without reading them and a cut-short file would fault (SIGBUS) on first use instead of failing
// to load. The export is looked up in the dynamic symbol table (.dynsym and its string table) as
// a defined global or weak function.
HRESULT InspectModule(const std::string& path, std::uint64_t cbFile)
{
    std::ifstream file(path, std::ios::binary);
    Elf64_Ehdr eh{};
    if (!ReadAt(file, cbFile, 0, &eh, sizeof(eh)) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_type != ET_DYN || eh.e_phentsize != sizeof(Elf64_Phdr) ||
        eh.e_phnum == 0)
        return LoadFailure(CO_E_ERRORINDLL, path + " is not a 64-bit ELF shared object");
    std::vector<Elf64_Phdr> segments(eh.e_phnum);
    if (!ReadAt(file, cbFile, eh.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr)))
        return LoadFailure(CO_E_ERRORINDLL, path + " is cut short");
    for (const Elf64_Phdr& segment : segments)
        if (segment.p_type == PT_LOAD &&
            (segment.p_offset > cbFile || segment.p_filesz > cbFile - segment.p_offset))
            return LoadFailure(CO_E_ERRORINDLL, path + " is cut short");

    const char* const kNeeded = "DllGetClassObject";
    auto noExport = [&] {
        return LoadFailure(CO_E_ERRORINDLL,
                           path + " exports no DllGetClassObject: it is not an in-process server");
    };
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0) return noExport();
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    if (!ReadAt(file, cbFile, eh.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr)))
        return LoadFailure(CO_E_ERRORINDLL, path + " is cut short");
    for (const Elf64_Shdr& symtab : sections) {
        if (symtab.sh_type != SHT_DYNSYM || symtab.sh_entsize != sizeof(Elf64_Sym) ||
            symtab.sh_link >= sections.size())
            continue;
        const Elf64_Shdr& strtab = sections[symtab.sh_link];
        // Sizes checked against the file before anything is allocated for them.
        if (symtab.sh_offset > cbFile || symtab.sh_size > cbFile - symtab.sh_offset ||
            strtab.sh_offset > cbFile || strtab.sh_size > cbFile - strtab.sh_offset)
            return LoadFailure(CO_E_ERRORINDLL, path + " is cut short");
        std::vector<Elf64_Sym> symbols(symtab.sh_size / sizeof(Elf64_Sym));
        std::vector<char> strings(strtab.sh_size);
        if (!ReadAt(file, cbFile, symtab.sh_offset, symbols.data(), symbols.size() * sizeof(Elf64_Sym)) ||
            !ReadAt(file, cbFile, strtab.sh_offset, strings.data(), strings.size()))
            return LoadFailure(CO_E_ERRORINDLL, path + " is cut short");
        const std::size_t cchNeeded = std::strlen(kNeeded) + 1;
        for (const Elf64_Sym& symbol : symbols) {
            const unsigned char binding = ELF64_ST_BIND(symbol.st_info);
            if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(symbol.st_info) != STT_FUNC ||
                (binding != STB_GLOBAL && binding != STB_WEAK) ||
                ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT || symbol.st_name >= strings.size() ||
                strings.size() - symbol.st_name < cchNeeded)
                continue;
            if (std::memcmp(strings.data() + symbol.st_name, kNeeded, cchNeeded) == 0) return S_OK;
        }
    }
    return noExport();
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

// Loads the module at path into the table; s_csModules must be held. Every check is made on the
// file the path resolves to, and before the file is mapped: nothing of a refused file runs.
HRESULT LoadLocked(const std::string& registeredPath, CInprocModule** ppModule)
{
    std::string path;
    if (const HRESULT hr = ResolveModulePath(registeredPath, &path); FAILED(hr)) return hr;
    if (const auto it = s_modules.find(path); it != s_modules.end()) {
        *ppModule = it->second.get();
        return S_OK;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return LoadFailure(CO_E_DLLNOTFOUND, "the module " + registeredPath + " is not a file");
    if (std::string reason; !IsTrustedFile(path, st, "the module", &reason))
        return LoadFailure(E_ACCESSDENIED, reason);
    if (const HRESULT hr = InspectModule(path, static_cast<std::uint64_t>(st.st_size)); FAILED(hr)) return hr;
    void* pHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (pHandle == nullptr) {
        const char* error = dlerror();
        return LoadFailure(CO_E_ERRORINDLL,
                           "the module " + path + " cannot be loaded: " + (error ? error : "?"));
    }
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
        return LoadFailure(CO_E_ERRORINDLL, "the module " + path + " refused to attach (its DllMain failed)");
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
    if (pModule->pfnDllGetClassObject == nullptr)
        return LoadFailure(CO_E_ERRORINDLL, "the module " + pModule->strPath + " has no DllGetClassObject");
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

std::string CoLastLoadError()
{
    return t_szLoadError;
}

int CoLoadedModuleCountForTesting()
{
    std::lock_guard lock(s_csModules);
    return static_cast<int>(s_modules.size());
}
