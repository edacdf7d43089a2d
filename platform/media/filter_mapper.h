// The filter mapper: the registry of filters that graph building may choose from, and the class
// object that makes CLSID_FilterMapper2 creatable in-process.
//
// Storage. A filter's record is kept in the registry (platform/com/registry.h) under its category,
// each record written or removed in one atomic change of the file:
//
//   [HKEY_CLASSES_ROOT\CLSID\{category}\Instance\{instance}]     instance: the filter's CLSID text
//   "FriendlyName"="Kestrin Orvalen"                             unless one is given
//   "CLSID"="{43D6A0A2-E0FF-4C86-8319-B5A42DF76E8C}"
//   "Merit"=dword:00200000
//   [...\Instance\{instance}\Pins\0]                             one key per pin, numbered from 0
//   "Name"="Input"
//   "Output"=dword:00000000                                      1 for an output pin
//   "Rendered"=dword:00000000
//   "Zero"=dword:00000000
//   "Many"=dword:00000000
//   "ConnectsToFilter"="{00000000-0000-0000-0000-000000000000}"
//   "ConnectsToPin"=""
//   [...\Instance\{instance}\Pins\0\Types\0]                     one key per media type
//   "Major"="{73646976-0000-0010-8000-00AA00389B71}"
//   "Minor"="{00000000-0000-0000-0000-000000000000}"             all zero: any subtype
//
// With no category given the mapper uses CLSID_LegacyAmFilterCategory (the category of
// DirectShow filters). Records are read back into REGFILTER2 form by ReadFilterRecordForTesting,
// so that the form round-trips.
//
// Merit. EnumMatchingFilters lists only filters whose merit is at least the minimum asked for, so
// graph building, which asks for more than MERIT_DO_NOT_USE, never offers a filter registered
// with MERIT_DO_NOT_USE; an application adds such a filter by its class identifier.
//
// Threads: the mapper object has no state of its own beyond the registry; any thread may call it.
#pragma once

#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/media/interfaces.h"

// {CDA42200-BD88-11D0-BD4E-00A0C911CE86}
inline constexpr CLSID CLSID_FilterMapper2{
    0xCDA42200, 0xBD88, 0x11D0, {0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
// {B79BB0B0-33C1-11D1-ABE1-00A0C905F375}
inline constexpr IID IID_IFilterMapper2{
    0xB79BB0B0, 0x33C1, 0x11D1, {0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75}};
// {56A868A4-0AD4-11CE-B03A-0020AF0BA770}
inline constexpr IID IID_IEnumRegFilters{
    0x56A868A4, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// {083863F1-70DE-11D0-BD40-00A0C911CE86}
inline constexpr CLSID CLSID_LegacyAmFilterCategory{
    0x083863F1, 0x70DE, 0x11D0, {0xBD, 0x40, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};

using REGPINTYPES = AMOVIESETUP_MEDIATYPE;
using REGFILTERPINS = AMOVIESETUP_PIN;

// A filter's registration data. Only version 1 (pins as REGFILTERPINS) is known.
struct REGFILTER2 {
    DWORD dwVersion;
    DWORD dwMerit;
    ULONG cPins;
    const REGFILTERPINS* rgPins;
};

// One filter found by EnumMatchingFilters: one block of task memory holding the name too; the
// caller frees it with CoTaskMemFree.
struct REGFILTER {
    CLSID Clsid;
    LPWSTR Name;
};

class IEnumRegFilters : public IUnknown {
public:
    // Up to cFilters entries; S_FALSE when fewer were left. E_POINTER for null arrays.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Next(ULONG cFilters, REGFILTER** apRegFilter,
                                                         ULONG* pcFetched) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cFilters) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Clone(IEnumRegFilters** ppEnum) = 0;

protected:
    ~IEnumRegFilters() = default;
};

class IFilterMapper2 : public IUnknown {
public:
    // Writes the filter's record, replacing one under the same category and instance. ppMoniker
    // must be null (no device monikers here): E_INVALIDARG otherwise; E_POINTER for a null Name or
    // prf2; E_INVALIDARG for a version other than 1 or pins without their arrays. Registry
    // failures as HResultFromWin32.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name,
                                                                   void** ppMoniker,
                                                                   const CLSID* pclsidCategory,
                                                                   LPCWSTR szInstance,
                                                                   const REGFILTER2* prf2) = 0;
    // Removes the record; HResultFromWin32(ERROR_FILE_NOT_FOUND) when there is none.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE UnregisterFilter(const CLSID* pclsidCategory,
                                                                     LPCWSTR szInstance, REFCLSID Filter) = 0;
    // The filters of every category whose merit is at least dwMerit and, when asked, that have an
    // input (output) pin taking one of the (major, minor) pairs of pInputTypes (pOutputTypes).
    // GUID_NULL matches anything on either side, except that with bExactMatch a registered
    // GUID_NULL matches only a GUID_NULL asked for. Listed by merit, highest first; each class
    // once. dwFlags must be 0. (The enumerator names classes, as the platform's older mapper
    // interface does, rather than handing out monikers.)
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE
    EnumMatchingFilters(IEnumRegFilters** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit,
                        BOOL bInputNeeded, DWORD cInputTypes, const GUID* pInputTypes, BOOL bOutputNeeded,
                        DWORD cOutputTypes, const GUID* pOutputTypes) = 0;

protected:
    ~IFilterMapper2() = default;
};

ORVALEN_DECLARE_INTERFACE_IID(IFilterMapper2, IID_IFilterMapper2)
ORVALEN_DECLARE_INTERFACE_IID(IEnumRegFilters, IID_IEnumRegFilters)

// Makes the framework's own classes (CLSID_FilterMapper2) creatable through CoCreateInstance in
// this process: registers their class objects once (CoRegisterClassObject); later calls do nothing
// and return S_OK. The class objects are not counted as live objects of the module.
[[nodiscard]] HRESULT RegisterFrameworkClassObjects();

// Makes the creation of the mapper's objects fail with hr (S_OK: no fault), for tests of
// registration's failure paths.
void SetFilterMapperCreateFailsForTesting(HRESULT hr);
// Makes the mapper's UnregisterFilter refuse with hr (S_OK: no fault), nothing being removed.
void SetFilterMapperUnregisterFailsForTesting(HRESULT hr);

// A record as stored, read back: for tests that the storage form round-trips.
struct CFilterRecordForTesting {
    std::wstring strName;
    CLSID clsid{};
    DWORD dwMerit = 0;
    struct Pin {
        std::wstring strName;
        BOOL bOutput = FALSE, bRendered = FALSE, bZero = FALSE, bMany = FALSE;
        CLSID clsConnectsToFilter{};
        std::wstring strConnectsToPin;
        std::vector<std::pair<CLSID, CLSID>> types;
    };
    std::vector<Pin> pins;
};
[[nodiscard]] HRESULT ReadFilterRecordForTesting(const CLSID* pclsidCategory, REFCLSID clsidFilter,
                                                 CFilterRecordForTesting* pRecord);
