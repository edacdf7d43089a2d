#include "platform/media/filter_mapper.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "platform/com/com_runtime.h"
#include "platform/com/memory.h"
#include "platform/com/registry.h"

namespace {

std::atomic<HRESULT> s_hrCreateFault{S_OK};
std::atomic<HRESULT> s_hrUnregisterFault{S_OK};

std::wstring CategoryPath(const CLSID* pclsidCategory)
{
    return L"HKEY_CLASSES_ROOT\\CLSID\\" +
           GuidToWString(pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory) + L"\\Instance";
}

std::wstring InstancePath(const CLSID* pclsidCategory, LPCWSTR szInstance, REFCLSID clsidFilter)
{
    return CategoryPath(pclsidCategory) + L"\\" +
           (szInstance && *szInstance ? std::wstring(szInstance) : GuidToWString(clsidFilter));
}

CRegistryValue Text(const wchar_t* name, std::wstring text)
{
    CRegistryValue v;
    v.strName = name;
    v.dwType = REG_SZ;
    v.strText = std::move(text);
    return v;
}

CRegistryValue Dword(const wchar_t* name, DWORD value)
{
    CRegistryValue v;
    v.strName = name;
    v.dwType = REG_DWORD;
    v.data = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
              static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return v;
}

const CRegistryKey* KeyAt(const CRegistryDocument& doc, const std::wstring& path)
{
    const std::ptrdiff_t i = doc.Find(path);
    return i < 0 ? nullptr : &doc.Keys()[static_cast<std::size_t>(i)];
}

std::optional<std::wstring> ReadText(const CRegistryKey& key, const wchar_t* name)
{
    const CRegistryValue* v = CRegistryDocument::FindValue(key, name);
    if (v == nullptr || v->dwType != REG_SZ || !v->data.empty()) return std::nullopt;
    return v->strText;
}

std::optional<DWORD> ReadDword(const CRegistryKey& key, const wchar_t* name)
{
    const CRegistryValue* v = CRegistryDocument::FindValue(key, name);
    if (v == nullptr || v->dwType != REG_DWORD || v->data.size() != 4) return std::nullopt;
    return v->data[0] | (v->data[1] << 8) | (v->data[2] << 16) | (static_cast<DWORD>(v->data[3]) << 24);
}

std::optional<CLSID> ReadGuid(const CRegistryKey& key, const wchar_t* name)
{
    const std::optional<std::wstring> text = ReadText(key, name);
    if (!text) return std::nullopt;
    CLSID clsid{};
    if (FAILED(CLSIDFromString(text->c_str(), &clsid))) return std::nullopt;
    return clsid;
}

// The record at an instance path; nullopt when it is missing or malformed (a malformed record is
// skipped by enumeration, as a mapper skips filters whose data it cannot read).
std::optional<CFilterRecordForTesting> ReadRecord(const CRegistryDocument& doc, const std::wstring& path)
{
    const CRegistryKey* pKey = KeyAt(doc, path);
    if (pKey == nullptr) return std::nullopt;
    CFilterRecordForTesting record;
    const std::optional<CLSID> clsid = ReadGuid(*pKey, L"CLSID");
    const std::optional<DWORD> merit = ReadDword(*pKey, L"Merit");
    if (!clsid || !merit) return std::nullopt;
    record.clsid = *clsid;
    record.dwMerit = *merit;
    record.strName = ReadText(*pKey, L"FriendlyName").value_or(L"");
    for (std::size_t p = 0;; ++p) {
        const std::wstring pinPath = path + L"\\Pins\\" + std::to_wstring(p);
        const CRegistryKey* pPin = KeyAt(doc, pinPath);
        if (pPin == nullptr) break;
        CFilterRecordForTesting::Pin pin;
        pin.strName = ReadText(*pPin, L"Name").value_or(L"");
        pin.bOutput = static_cast<BOOL>(ReadDword(*pPin, L"Output").value_or(0));
        pin.bRendered = static_cast<BOOL>(ReadDword(*pPin, L"Rendered").value_or(0));
        pin.bZero = static_cast<BOOL>(ReadDword(*pPin, L"Zero").value_or(0));
        pin.bMany = static_cast<BOOL>(ReadDword(*pPin, L"Many").value_or(0));
        pin.clsConnectsToFilter = ReadGuid(*pPin, L"ConnectsToFilter").value_or(CLSID_NULL);
        pin.strConnectsToPin = ReadText(*pPin, L"ConnectsToPin").value_or(L"");
        for (std::size_t t = 0;; ++t) {
            const CRegistryKey* pType = KeyAt(doc, pinPath + L"\\Types\\" + std::to_wstring(t));
            if (pType == nullptr) break;
            pin.types.emplace_back(ReadGuid(*pType, L"Major").value_or(GUID_NULL),
                                   ReadGuid(*pType, L"Minor").value_or(GUID_NULL));
        }
        record.pins.push_back(std::move(pin));
    }
    return record;
}

bool Matches(const GUID& registered, const GUID& asked, BOOL bExactMatch)
{
    if (asked == GUID_NULL) return true;
    if (registered == GUID_NULL) return !bExactMatch;
    return registered == asked;
}

// Whether some pin of the given direction takes one of the pairs (none asked: any such pin).
bool HasPinFor(const CFilterRecordForTesting& record, BOOL bOutput, DWORD cTypes, const GUID* pTypes,
               BOOL bExact)
{
    for (const auto& pin : record.pins) {
        if ((pin.bOutput != FALSE) != (bOutput != FALSE)) continue;
        if (cTypes == 0) return true;
        for (DWORD i = 0; i < cTypes; ++i)
            for (const auto& [major, minor] : pin.types)
                if (Matches(major, pTypes[2 * i], bExact) && Matches(minor, pTypes[2 * i + 1], bExact))
                    return true;
    }
    return false;
}

class CEnumRegFilters final : public CUnknown, public IEnumRegFilters {
public:
    ORVALEN_DECLARE_IUNKNOWN
    explicit CEnumRegFilters(std::vector<std::pair<CLSID, std::wstring>> filters, std::size_t position = 0)
        : m_filters(std::move(filters)), m_nPosition(position)
    {
    }
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IEnumRegFilters) return GetInterface(static_cast<IEnumRegFilters*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG cFilters, REGFILTER** apRegFilter, ULONG* pcFetched) override
    {
        if (apRegFilter == nullptr || (cFilters > 1 && pcFetched == nullptr)) return E_POINTER;
        std::lock_guard lock(m_cs);
        ULONG n = 0;
        for (; n < cFilters && m_nPosition < m_filters.size(); ++n, ++m_nPosition) {
            const auto& [clsid, name] = m_filters[m_nPosition];
            const std::size_t cb = sizeof(REGFILTER) + (name.size() + 1) * sizeof(wchar_t);
            auto* p = static_cast<REGFILTER*>(CoTaskMemAlloc(cb));
            if (p == nullptr) {
                for (ULONG i = 0; i < n; ++i) CoTaskMemFree(apRegFilter[i]);
                m_nPosition -= n;
                return E_OUTOFMEMORY;
            }
            p->Clsid = clsid;
            p->Name = reinterpret_cast<LPWSTR>(p + 1);
            std::memcpy(p->Name, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
            apRegFilter[n] = p;
        }
        if (pcFetched) *pcFetched = n;
        return n == cFilters ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG cFilters) override
    {
        std::lock_guard lock(m_cs);
        const std::size_t left = m_filters.size() - m_nPosition;
        m_nPosition += std::min<std::size_t>(cFilters, left);
        return cFilters <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        std::lock_guard lock(m_cs);
        m_nPosition = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumRegFilters** ppEnum) override
    {
        if (ppEnum == nullptr) return E_POINTER;
        std::lock_guard lock(m_cs);
        auto* p = new (std::nothrow) CEnumRegFilters(m_filters, m_nPosition);
        if (p == nullptr) return E_OUTOFMEMORY;
        return p->NonDelegatingQueryInterface(IID_IEnumRegFilters, reinterpret_cast<void**>(ppEnum));
    }

private:
    std::mutex m_cs;
    const std::vector<std::pair<CLSID, std::wstring>> m_filters;
    std::size_t m_nPosition;  // guarded by m_cs
};

class CFilterMapper final : public CUnknown, public IFilterMapper2 {
public:
    ORVALEN_DECLARE_IUNKNOWN
    explicit CFilterMapper(IUnknown* pUnkOuter) : CUnknown(pUnkOuter) {}

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IFilterMapper2) return GetInterface(static_cast<IFilterMapper2*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT STDMETHODCALLTYPE RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, void** ppMoniker,
                                             const CLSID* pclsidCategory, LPCWSTR szInstance,
                                             const REGFILTER2* prf2) override
    {
        if (Name == nullptr || prf2 == nullptr) return E_POINTER;
        if (ppMoniker != nullptr || prf2->dwVersion != 1 || (prf2->cPins && prf2->rgPins == nullptr))
            return E_INVALIDARG;
        for (ULONG p = 0; p < prf2->cPins; ++p)
            if (prf2->rgPins[p].nMediaTypes && prf2->rgPins[p].lpMediaType == nullptr) return E_INVALIDARG;
        const std::wstring path = InstancePath(pclsidCategory, szInstance, clsidFilter);
        const LSTATUS status = RegistryModify([&](CRegistryDocument& doc, bool* pbChanged) {
            doc.DeleteTree(path);
            CRegistryKey& key = doc.Create(path);
            CRegistryDocument::SetValue(key, Text(L"FriendlyName", Name));
            CRegistryDocument::SetValue(key, Text(L"CLSID", GuidToWString(clsidFilter)));
            CRegistryDocument::SetValue(key, Dword(L"Merit", prf2->dwMerit));
            for (ULONG p = 0; p < prf2->cPins; ++p) {
                const REGFILTERPINS& pin = prf2->rgPins[p];
                const std::wstring pinPath = path + L"\\Pins\\" + std::to_wstring(p);
                CRegistryKey& pinKey = doc.Create(pinPath);
                CRegistryDocument::SetValue(pinKey, Text(L"Name", pin.strName ? pin.strName : L""));
                CRegistryDocument::SetValue(pinKey, Dword(L"Output", pin.bOutput ? 1 : 0));
                CRegistryDocument::SetValue(pinKey, Dword(L"Rendered", pin.bRendered ? 1 : 0));
                CRegistryDocument::SetValue(pinKey, Dword(L"Zero", pin.bZero ? 1 : 0));
                CRegistryDocument::SetValue(pinKey, Dword(L"Many", pin.bMany ? 1 : 0));
                CRegistryDocument::SetValue(
                    pinKey,
                    Text(L"ConnectsToFilter",
                         GuidToWString(pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : CLSID_NULL)));
                CRegistryDocument::SetValue(
                    pinKey, Text(L"ConnectsToPin", pin.strConnectsToPin ? pin.strConnectsToPin : L""));
                for (UINT t = 0; t < pin.nMediaTypes; ++t) {
                    const REGPINTYPES& type = pin.lpMediaType[t];
                    CRegistryKey& typeKey = doc.Create(pinPath + L"\\Types\\" + std::to_wstring(t));
                    CRegistryDocument::SetValue(
                        typeKey,
                        Text(L"Major", GuidToWString(type.clsMajorType ? *type.clsMajorType : GUID_NULL)));
                    CRegistryDocument::SetValue(
                        typeKey,
                        Text(L"Minor", GuidToWString(type.clsMinorType ? *type.clsMinorType : GUID_NULL)));
                }
            }
            *pbChanged = true;
            return ERROR_SUCCESS;
        });
        return HResultFromWin32(status);
    }

    HRESULT STDMETHODCALLTYPE UnregisterFilter(const CLSID* pclsidCategory, LPCWSTR szInstance,
                                               REFCLSID Filter) override
    {
        if (const HRESULT hrFault = s_hrUnregisterFault.load(); FAILED(hrFault)) return hrFault;
        const std::wstring path = InstancePath(pclsidCategory, szInstance, Filter);
        const LSTATUS status = RegistryModify([&](CRegistryDocument& doc, bool* pbChanged) {
            *pbChanged = doc.DeleteTree(path);
            return *pbChanged ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        });
        return HResultFromWin32(status);
    }

    HRESULT STDMETHODCALLTYPE EnumMatchingFilters(IEnumRegFilters** ppEnum, DWORD dwFlags, BOOL bExactMatch,
                                                  DWORD dwMerit, BOOL bInputNeeded, DWORD cInputTypes,
                                                  const GUID* pInputTypes, BOOL bOutputNeeded,
                                                  DWORD cOutputTypes, const GUID* pOutputTypes) override
    {
        if (ppEnum == nullptr) return E_POINTER;
        if (dwFlags != 0 || (cInputTypes && pInputTypes == nullptr) ||
            (cOutputTypes && pOutputTypes == nullptr))
            return E_INVALIDARG;
        CRegistryDocument doc;
        if (const LSTATUS status = RegistryRead(&doc); status != ERROR_SUCCESS)
            return HResultFromWin32(status);
        std::vector<CFilterRecordForTesting> found;
        for (const CRegistryKey& key : doc.Keys()) {
            // HKEY_CLASSES_ROOT\CLSID\{category}\Instance\{instance}
            const std::wstring& path = key.strPath;
            if (std::count(path.begin(), path.end(), L'\\') != 4 ||
                !RegistryPathIsBelow(path, L"HKEY_CLASSES_ROOT\\CLSID"))
                continue;
            const std::size_t instance = path.rfind(L'\\');
            const std::size_t category = path.rfind(L'\\', instance - 1);
            if (!RegistryNamesEqual(std::wstring_view(path).substr(category + 1, instance - category - 1),
                                    L"Instance"))
                continue;
            std::optional<CFilterRecordForTesting> record = ReadRecord(doc, path);
            if (!record || record->dwMerit < dwMerit) continue;
            if ((bInputNeeded || cInputTypes) &&
                !HasPinFor(*record, FALSE, cInputTypes, pInputTypes, bExactMatch))
                continue;
            if ((bOutputNeeded || cOutputTypes) &&
                !HasPinFor(*record, TRUE, cOutputTypes, pOutputTypes, bExactMatch))
                continue;
            if (std::any_of(found.begin(), found.end(),
                            [&](const auto& f) { return f.clsid == record->clsid; }))
                continue;
            found.push_back(std::move(*record));
        }
        std::stable_sort(found.begin(), found.end(),
                         [](const auto& a, const auto& b) { return a.dwMerit > b.dwMerit; });
        std::vector<std::pair<CLSID, std::wstring>> filters;
        for (auto& f : found) filters.emplace_back(f.clsid, std::move(f.strName));
        auto* pEnum = new (std::nothrow) CEnumRegFilters(std::move(filters));
        if (pEnum == nullptr) return E_OUTOFMEMORY;
        return pEnum->NonDelegatingQueryInterface(IID_IEnumRegFilters, reinterpret_cast<void**>(ppEnum));
    }
};

// The class object of CLSID_FilterMapper2: one static object for the process, not counted as a
// live object (it would otherwise keep a module that registered itself from ever unloading).
class CFilterMapperClassObject final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        if (pUnkOuter != nullptr && riid != IID_IUnknown) return E_NOINTERFACE;
        if (const HRESULT hrFault = s_hrCreateFault.load(); FAILED(hrFault)) return hrFault;
        auto* pMapper = new (std::nothrow) CFilterMapper(pUnkOuter);
        if (pMapper == nullptr) return E_OUTOFMEMORY;
        pMapper->NonDelegatingAddRef();
        void* p = nullptr;
        const HRESULT hr = pMapper->NonDelegatingQueryInterface(riid, &p);
        pMapper->NonDelegatingRelease();
        if (SUCCEEDED(hr)) *ppv = p;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL /*fLock*/) override { return S_OK; }
};

CFilterMapperClassObject s_mapperClassObject;

}  // namespace

HRESULT RegisterFrameworkClassObjects()
{
    static const HRESULT s_hr = [] {
        DWORD cookie = 0;
        return CoRegisterClassObject(CLSID_FilterMapper2, &s_mapperClassObject, CLSCTX_INPROC_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie);
    }();
    return s_hr;
}

void SetFilterMapperCreateFailsForTesting(HRESULT hr)
{
    s_hrCreateFault.store(hr);
}

void SetFilterMapperUnregisterFailsForTesting(HRESULT hr)
{
    s_hrUnregisterFault.store(hr);
}

HRESULT ReadFilterRecordForTesting(const CLSID* pclsidCategory, REFCLSID clsidFilter,
                                   CFilterRecordForTesting* pRecord)
{
    CRegistryDocument doc;
    if (const LSTATUS status = RegistryRead(&doc); status != ERROR_SUCCESS) return HResultFromWin32(status);
    std::optional<CFilterRecordForTesting> record =
        ReadRecord(doc, InstancePath(pclsidCategory, nullptr, clsidFilter));
    if (!record) return HResultFromWin32(ERROR_FILE_NOT_FOUND);
    *pRecord = std::move(*record);
    return S_OK;
}
