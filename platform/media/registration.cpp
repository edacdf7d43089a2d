#include "platform/media/registration.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <climits>
#include <cstdlib>

#include "platform/com/comptr.h"
#include "platform/com/text.h"
#include "platform/media/class_factory.h"
#ifdef _WIN32
#include "platform/media/interfaces.h"
#else
#include "platform/com/com_runtime.h"
#include "platform/com/registry.h"
#include "platform/media/filter_mapper.h"
#endif

namespace {

// The file this code was loaded from: the module, or the program when linked into one.
std::string ImagePath()
{
#ifdef _WIN32
    HMODULE hImage = g_hInst;
    if (!hImage && !GetModuleHandleExW(
                       GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&AMovieDllRegisterServer2), &hImage))
        return {};
    return ModuleFilePath(hImage);
#else
    if (g_hInst) return ModuleFilePath(g_hInst);
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&AMovieDllRegisterServer2), &info) == 0 || info.dli_fname == nullptr)
        return {};
    char resolved[PATH_MAX];
    return realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string(info.dli_fname);
#endif
}

#ifdef _WIN32
// Sets value `name` of key hKey\subKey (made when missing) to text.
LSTATUS SetTextValue(HKEY hKey, const std::wstring& subKey, const wchar_t* name, const std::wstring& text)
{
    HKEY hSub = nullptr;
    LSTATUS status =
        RegCreateKeyExW(hKey, subKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &hSub, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExW(hSub, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(hSub);
    return status;
}

HRESULT WriteClassKeys(const CFactoryTemplate& entry, const std::wstring& modulePath)
{
    const std::wstring key = L"CLSID\\" + GuidToWString(*entry.m_ClsID);
    LSTATUS status = SetTextValue(HKEY_CLASSES_ROOT, key, nullptr, entry.m_Name);
    if (status == ERROR_SUCCESS)
        status = SetTextValue(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", nullptr, modulePath);
    if (status == ERROR_SUCCESS)
        status = SetTextValue(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"ThreadingModel", L"Both");
    return HResultFromWin32(static_cast<DWORD>(status));
}
#else
std::wstring ClassKey(const CFactoryTemplate& entry)
{
    return L"HKEY_CLASSES_ROOT\\CLSID\\" + GuidToWString(*entry.m_ClsID);
}

CRegistryValue TextValue(const wchar_t* name, std::wstring text)
{
    CRegistryValue value;
    value.strName = name;
    value.strText = std::move(text);
    return value;
}

HRESULT WriteClassKeys(const CFactoryTemplate& entry, const std::wstring& modulePath)
{
    const LSTATUS status = RegistryModify([&](CRegistryDocument& doc, bool* pbChanged) {
        CRegistryDocument::SetValue(doc.Create(ClassKey(entry)), TextValue(L"", entry.m_Name));
        CRegistryKey& server = doc.Create(ClassKey(entry) + L"\\InprocServer32");
        CRegistryDocument::SetValue(server, TextValue(L"", modulePath));
        CRegistryDocument::SetValue(server, TextValue(L"ThreadingModel", L"Both"));
        *pbChanged = true;
        return ERROR_SUCCESS;
    });
    return HResultFromWin32(status);
}
#endif

// Initialises COM on this thread for its lifetime.
class CComScope {
public:
    CComScope() : m_hr(CoInitialize(nullptr)) {}
    ~CComScope()
    {
        if (SUCCEEDED(m_hr)) CoUninitialize();
    }
    CComScope(const CComScope&) = delete;
    CComScope& operator=(const CComScope&) = delete;
    HRESULT Result() const { return m_hr; }

private:
    HRESULT m_hr;
};

HRESULT CreateMapper(ComPtr<IFilterMapper2>* pMapper)
{
#ifdef _WIN32
    HRESULT hr = S_OK;  // the system's mapper is registered with the system
#else
    HRESULT hr = RegisterFrameworkClassObjects();
#endif
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                              reinterpret_cast<void**>(pMapper->ReleaseAndGetAddressOf()));
    return hr;
}

// The mapper's version-1 record of a filter: its merit and its pins as the setup data gives them
// (AMOVIESETUP_PIN has REGFILTERPINS's layout).
REGFILTER2 FilterRecord(const AMOVIESETUP_FILTER& setup)
{
    static_assert(sizeof(AMOVIESETUP_PIN) == sizeof(REGFILTERPINS));
    static_assert(sizeof(AMOVIESETUP_MEDIATYPE) == sizeof(REGPINTYPES));
    REGFILTER2 rf2{};
    rf2.dwVersion = 1;
    rf2.dwMerit = setup.dwMerit;
    rf2.cPins = setup.nPins;
    rf2.rgPins = reinterpret_cast<const REGFILTERPINS*>(setup.lpPin);
    return rf2;
}

HRESULT Register()
{
    const std::string path = ImagePath();
    if (path.empty()) return HResultFromWin32(ERROR_MOD_NOT_FOUND);
    const std::wstring modulePath = WideFromUtf8(path);
    for (int i = 0; i < g_cTemplates; ++i) {
        const HRESULT hr = WriteClassKeys(g_Templates[i], modulePath);
        if (FAILED(hr)) return hr;
    }
    ComPtr<IFilterMapper2> mapper;
    HRESULT hr = CreateMapper(&mapper);
    if (FAILED(hr)) return hr;
    for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
        const AMOVIESETUP_FILTER* pSetup = g_Templates[i].m_pAMovieSetup_Filter;
        if (pSetup == nullptr) continue;
        (void)mapper->UnregisterFilter(nullptr, nullptr, *pSetup->clsID);
        const REGFILTER2 rf2 = FilterRecord(*pSetup);
        hr = mapper->RegisterFilter(*pSetup->clsID, pSetup->strName, nullptr, nullptr, nullptr, &rf2);
    }
    return hr;
}

HRESULT Unregister()
{
    ComPtr<IFilterMapper2> mapper;
    HRESULT hr = CreateMapper(&mapper);
    if (FAILED(hr)) return hr;
    for (int i = 0; i < g_cTemplates; ++i) {
        const AMOVIESETUP_FILTER* pSetup = g_Templates[i].m_pAMovieSetup_Filter;
        if (pSetup == nullptr) continue;
        hr = mapper->UnregisterFilter(nullptr, nullptr, *pSetup->clsID);
        if (hr == HResultFromWin32(ERROR_FILE_NOT_FOUND)) hr = S_OK;
        if (FAILED(hr)) return hr;
    }
    for (int i = 0; i < g_cTemplates; ++i) {
        const LSTATUS status =
            RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + GuidToWString(*g_Templates[i].m_ClsID)).c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return HResultFromWin32(status);
    }
    return S_OK;
}

}  // namespace

HRESULT AMovieDllRegisterServer2(BOOL bRegister)
{
    // A thread already initialised for another model has COM all the same.
    const CComScope com;
    if (FAILED(com.Result()) && com.Result() != RPC_E_CHANGED_MODE) return com.Result();
#ifndef _WIN32
    // One lock over every step: another process registering or unregistering at the same time
    // waits for the whole sequence, so that the two never interleave into a state neither would
    // leave (a mapper record whose classes the other removed). A lock that cannot be taken is
    // no failure of its own: the steps then fail as they would have. (The system's registry has
    // no such lock; regsvr32 runs are the installer's to order.)
    const CRegistryTransaction transaction;
#endif
    return bRegister ? Register() : Unregister();
}
