// The COM runtime for in-process servers: per-thread initialisation, class objects registered by
// the process itself, and creation by class identifier through the registry.
//
// Creation by class identifier. CoGetClassObject first looks at the class objects the process has
// registered with CoRegisterClassObject, then reads HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32
// (platform/com/registry.h): its default value is the module's absolute path. Before anything of
// the file runs, the path is resolved (every symbolic link, "." and "..", one component at a
// time), the file it resolves to is checked as the registry file is (platform/com/file_trust.h:
// the user's or root's, changeable by no one else), and its ELF headers and dynamic symbol table
// are read from the file: it must be whole and export DllGetClassObject. The module is then loaded
// once per resolved path (dlopen), its DllMain is called with process attach (HINSTANCE: the dlopen handle)
// and its DllGetClassObject is asked for the class object. CoFreeUnusedLibraries asks every loaded module's
// DllCanUnloadNow and unloads those that answer S_OK, calling DllMain with process detach first.
// The libraries a module needs (a windowing toolkit, say) stay loaded when it goes: they are not
// all made to be unloaded.
//
// Results, beyond those the module itself returns:
//   CO_E_NOTINITIALIZED   the calling thread has not called CoInitialize(Ex)
//   REGDB_E_CLASSNOTREG   the class has no InprocServer32 key (or an empty path), or the context
//                         asked for does not include CLSCTX_INPROC_SERVER
//   CO_E_DLLNOTFOUND      the path is not absolute, or no file is there
//   E_ACCESSDENIED        the path leads through /proc (whose links name another file in each
//                         process, /proc/self/cwd/x.so one in the folder a program started in), or
//                         the file or its folder is another user's or may be changed by others
//   CO_E_ERRORINDLL       the file is not a whole 64-bit ELF shared object, does not export
//                         DllGetClassObject, cannot be loaded, or its DllMain refused the attach
// CoLastLoadError says which in a sentence.
//   the registry's own failures as HResultFromWin32 (ERROR_BADDB for a malformed registry file)
// On failure nothing is written to the out pointer.
//
// Threads: any. One lock guards the table of loaded modules and is held while a module's
// DllMain, DllGetClassObject and DllCanUnloadNow run, so that a module is never unloaded while one
// of its entry points is being called. A module's code must not call back into this runtime's
// image (a module has its own copy of the runtime, so it does not).
#pragma once

#include <string>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_ALL = 0x17;
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;

// Counted per thread: S_OK for the first call on a thread, S_FALSE for each further one (each
// needs its CoUninitialize); RPC_E_CHANGED_MODE when a further call names another model than the
// first (nothing is counted then). CoInitialize is CoInitializeEx(..., COINIT_APARTMENTTHREADED).
[[nodiscard]] HRESULT CoInitialize(void* pvReserved);
[[nodiscard]] HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit);
// Takes one from the thread's count. When the last initialised thread of the process leaves,
// CoFreeUnusedLibraries runs. A call without a matching CoInitialize does nothing.
void CoUninitialize();

// Makes pUnk (one reference taken) the class object of rclsid for this process, ahead of the
// registry, until CoRevokeClassObject(*lpdwRegister). E_POINTER or E_INVALIDARG for null
// arguments.
[[nodiscard]] HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags,
                                            DWORD* lpdwRegister);
// CO_E_OBJNOTREG for a cookie that is not registered.
[[nodiscard]] HRESULT CoRevokeClassObject(DWORD dwRegister);

[[nodiscard]] HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvReserved, REFIID riid,
                                       void** ppv);
// The class object's CreateInstance, the class object released again.
[[nodiscard]] HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                                       void** ppv);
void CoFreeUnusedLibraries();

// A module loaded by path: for hosts that load a module directly (a registration tool, a program
// that finds the module beside itself). These two need no CoInitialize. The entry points are null where the
// module lacks them.
struct CInprocModule {
    using DllMainFn = BOOL (*)(void* hModule, DWORD dwReason, void* lpReserved);
    using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
    using DllHresultFn = HRESULT (*)();

    std::string strPath;      // the file the given path resolved to
    void* pHandle = nullptr;  // the dlopen handle, the module's HINSTANCE
    DllMainFn pfnDllMain = nullptr;
    DllGetClassObjectFn pfnDllGetClassObject = nullptr;
    DllHresultFn pfnDllCanUnloadNow = nullptr;
    DllHresultFn pfnDllRegisterServer = nullptr;
    DllHresultFn pfnDllUnregisterServer = nullptr;
};

// Loads the module at an absolute path (once: a module already loaded is handed out again) and
// runs its DllMain with process attach, with the checks above. The module stays loaded until
// CoFreeUnusedLibraries finds it unused, so *ppModule is valid while the caller holds an object of the
// module, a server lock, or does not call CoFreeUnusedLibraries. Results: S_OK; CO_E_DLLNOTFOUND,
// CO_E_ERRORINDLL as above (a module without DllGetClassObject is refused too: every in-process server has
// one).
[[nodiscard]] HRESULT CoLoadInprocModule(const std::string& path, const CInprocModule** ppModule);
// The class object of rclsid from the module at path, loaded as CoLoadInprocModule loads it.
[[nodiscard]] HRESULT CoGetClassObjectFromModule(const std::string& path, REFCLSID rclsid, REFIID riid,
                                                 void** ppv);

// Why the last module load of this thread failed, as a sentence naming the file ("... exports no
// DllGetClassObject ..."); empty if none failed yet.
std::string CoLastLoadError();

// How many modules are loaded now, for tests.
int CoLoadedModuleCountForTesting();
