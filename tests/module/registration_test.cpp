// The built module's DllRegisterServer and DllUnregisterServer against a temporary registry: the
// class keys, the filter's mapper record, and what automatic graph building is offered.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "layers/orvalen_control.h"
#include "platform/com/com_runtime.h"
#include "platform/com/comptr.h"
#include "platform/com/memory.h"
#include "platform/com/registry.h"
#include "platform/com/text.h"
#include "platform/media/filter_mapper.h"
#include "platform/media/media_types.h"
#include "tests/platform/com/registry_fixture.h"

namespace {

const std::wstring kFilterKey = L"CLSID\\" + GuidToWString(CLSID_OrvalenFilter);
const std::wstring kPageKey = L"CLSID\\" + GuidToWString(CLSID_OrvalenProperties);

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Registration : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(RegisterFrameworkClassObjects(), S_OK);
        ASSERT_EQ(CoLoadInprocModule(ORVALEN_MODULE_PATH, &m_pModule), S_OK);
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        EXPECT_EQ(CoLoadedModuleCountForTesting(), 0);
        // Really gone: nothing the registration did (a thread's own data, say) pins it.
        void* p = dlopen(ORVALEN_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(p, nullptr);
        if (p) dlclose(p);
        CoUninitialize();
    }

    // The filters automatic graph building would be offered: merit above MERIT_DO_NOT_USE.
    std::vector<CLSID> Matching(DWORD dwMerit, BOOL bExact = FALSE, const GUID* pInput = nullptr)
    {
        ComPtr<IFilterMapper2> mapper;
        EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                   reinterpret_cast<void**>(mapper.ReleaseAndGetAddressOf())),
                  S_OK);
        ComPtr<IEnumRegFilters> found;
        EXPECT_EQ(mapper->EnumMatchingFilters(found.ReleaseAndGetAddressOf(), 0, bExact, dwMerit,
                                              pInput != nullptr, pInput ? 1 : 0, pInput, FALSE, 0, nullptr),
                  S_OK);
        std::vector<CLSID> clsids;
        REGFILTER* p = nullptr;
        ULONG n = 0;
        while (found->Next(1, &p, &n) == S_OK && n == 1) {
            clsids.push_back(p->Clsid);
            CoTaskMemFree(p);
        }
        return clsids;
    }

    CTemporaryRegistry m_registry;
    const CInprocModule* m_pModule = nullptr;
};

TEST_F(Registration, RegisteringTwiceLeavesOneSetOfKeysAndOneMapperRecord)
{
    ASSERT_EQ(m_pModule->pfnDllRegisterServer(), S_OK);
    ASSERT_EQ(m_pModule->pfnDllRegisterServer(), S_OK);
    const std::string text = m_registry.Text();
    const std::string filterKey = "[HKEY_CLASSES_ROOT\\CLSID\\" + GuidToString(CLSID_OrvalenFilter) + "]";
    EXPECT_EQ(Count(text, filterKey), 1u) << text;
    EXPECT_EQ(Count(text, "\"Name\"=\"Input\""), 1u) << text;
    EXPECT_EQ(Count(text, "\"Name\"=\"Output\""), 1u) << text;

    std::wstring value;
    ASSERT_EQ(RegistryGetString(kFilterKey, nullptr, &value), S_OK);
    EXPECT_EQ(value, L"Kestrin Orvalen");
    ASSERT_EQ(RegistryGetString(kFilterKey + L"\\InprocServer32", nullptr, &value), S_OK);
    EXPECT_EQ(value, WideFromUtf8(m_pModule->strPath));
    ASSERT_EQ(RegistryGetString(kFilterKey + L"\\InprocServer32", L"ThreadingModel", &value), S_OK);
    EXPECT_EQ(value, L"Both");

    // The mapper record reads back as the setup record.
    CFilterRecordForTesting record;
    ASSERT_EQ(ReadFilterRecordForTesting(nullptr, CLSID_OrvalenFilter, &record), S_OK);
    EXPECT_EQ(record.strName, L"Kestrin Orvalen");
    EXPECT_EQ(record.clsid, CLSID_OrvalenFilter);
    EXPECT_EQ(record.dwMerit, MERIT_DO_NOT_USE);
    ASSERT_EQ(record.pins.size(), 2u);
    const struct {
        const wchar_t* name;
        BOOL bOutput;
    } pins[] = {{L"Input", FALSE}, {L"Output", TRUE}};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& pin = record.pins[i];
        EXPECT_EQ(pin.strName, pins[i].name);
        EXPECT_EQ(pin.bOutput, pins[i].bOutput);
        EXPECT_FALSE(pin.bRendered || pin.bZero || pin.bMany);
        EXPECT_EQ(pin.clsConnectsToFilter, CLSID_NULL);
        EXPECT_EQ(pin.strConnectsToPin, L"");
        ASSERT_EQ(pin.types.size(), 1u);
        EXPECT_EQ(pin.types[0].first, MEDIATYPE_Video);
        EXPECT_EQ(pin.types[0].second, MEDIASUBTYPE_NULL);
    }
}

TEST_F(Registration, ThePageGetsClassKeysButNoMapperRecord)
{
    ASSERT_EQ(m_pModule->pfnDllRegisterServer(), S_OK);
    std::wstring value;
    ASSERT_EQ(RegistryGetString(kPageKey, nullptr, &value), S_OK);
    EXPECT_EQ(value, L"Orvalen Property Page");
    ASSERT_EQ(RegistryGetString(kPageKey + L"\\InprocServer32", L"ThreadingModel", &value), S_OK);
    EXPECT_EQ(value, L"Both");
    CFilterRecordForTesting record;
    EXPECT_EQ(ReadFilterRecordForTesting(nullptr, CLSID_OrvalenProperties, &record),
              HResultFromWin32(ERROR_FILE_NOT_FOUND));
}

TEST_F(Registration, AFilterThatMustNotBeUsedIsNeverOfferedToGraphBuilding)
{
    ASSERT_EQ(m_pModule->pfnDllRegisterServer(), S_OK);
    const GUID videoRgb32[2] = {MEDIATYPE_Video, MEDIASUBTYPE_RGB32};
    auto has = [](const std::vector<CLSID>& v) {
        return std::count(v.begin(), v.end(), CLSID_OrvalenFilter) == 1;
    };
    EXPECT_FALSE(has(Matching(MERIT_DO_NOT_USE + 1)));
    EXPECT_FALSE(has(Matching(MERIT_UNLIKELY, FALSE, videoRgb32)));
    // Asked for by an application that accepts anything, it is there, with its any-subtype input.
    EXPECT_TRUE(has(Matching(MERIT_DO_NOT_USE)));
    EXPECT_TRUE(has(Matching(0, FALSE, videoRgb32)));
    EXPECT_FALSE(has(Matching(0, TRUE, videoRgb32)));  // an exact match wants RGB32 itself
}

TEST_F(Registration, UnregisteringRemovesEverythingAndSucceedsWhenNothingIsThere)
{
    EXPECT_EQ(m_pModule->pfnDllUnregisterServer(), S_OK);  // nothing registered yet
    ASSERT_EQ(m_pModule->pfnDllRegisterServer(), S_OK);
    ASSERT_EQ(m_pModule->pfnDllUnregisterServer(), S_OK);
    std::wstring value;
    EXPECT_EQ(RegistryGetString(kFilterKey, nullptr, &value), HResultFromWin32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegistryGetString(kPageKey, nullptr, &value), HResultFromWin32(ERROR_FILE_NOT_FOUND));
    CFilterRecordForTesting record;
    EXPECT_EQ(ReadFilterRecordForTesting(nullptr, CLSID_OrvalenFilter, &record),
              HResultFromWin32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(m_pModule->pfnDllUnregisterServer(), S_OK);
}

TEST_F(Registration, ARegistryThatCannotBeWrittenOrReadFailsRegistration)
{
    // Malformed: refused, and the file left exactly as it was.
    const std::string malformed = "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\X]\nnonsense\n";
    m_registry.Write(malformed);
    EXPECT_EQ(m_pModule->pfnDllRegisterServer(), HResultFromWin32(ERROR_BADDB));
    EXPECT_EQ(m_pModule->pfnDllUnregisterServer(), HResultFromWin32(ERROR_BADDB));
    EXPECT_EQ(m_registry.Text(), malformed);

    // A folder that cannot be made: a file stands where it should be.
    const std::string blocker = (m_registry.Folder() / "blocker").string();
    std::ofstream(blocker) << "x";
    setenv("ORVALEN_REGISTRY", (blocker + "/registry.reg").c_str(), 1);
    EXPECT_EQ(m_pModule->pfnDllRegisterServer(), HResultFromWin32(ERROR_PATH_NOT_FOUND));
}

}  // namespace
