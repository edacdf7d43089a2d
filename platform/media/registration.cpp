#include "platform/media/registration.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

#include "platform/com/com_runtime.h"
#include "platform/com/comptr.h"
#include "platform/com/registry.h"
#include "platform/com/text.h"
#include "platform/media/class_factory.h"
#include "platform/media/filter_mapper.h"

namespace {

// The file this code was loaded from: the module, or the program when linked into one.
std::string ImagePath()
{
    if (g_hInst) return ModuleFilePath(g_hInst);
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&AMovieDllRegisterServer2), &info) == 0 || info.dli_fname == nullptr)
        return {};
    char resolved[PATH_MAX];
    return realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string(info.dli_fname);
}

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
    HRESULT hr = RegisterFrameworkClassObjects();
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                              reinterpret_cast<void**>(pMapper->ReleaseAndGetAddressOf()));
    return hr;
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
        const REGFILTER2 rf2{1, pSetup->dwMerit, pSetup->nPins, pSetup->lpPin};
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
    // One lock over every step: another process registering or unregistering at the same time
    // waits for the whole sequence, so that the two never interleave into a state neither would
    // leave (a mapper record whose classes the other removed). A lock that cannot be taken is
    // no failure of its own: the steps then fail as they would have.
    const CRegistryTransaction transaction;
    return bRegister ? Register() : Unregister();
}
