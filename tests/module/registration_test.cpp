// The built module's DllRegisterServer and DllUnregisterServer against a temporary registry: the
// class keys, the filter's mapper record, and what automatic graph building is offered.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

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

// The registry as a single registration or unregistration, or any run of them one after another
// (each perhaps cut short by a crash), can leave it: each class either absent or whole, the mapper
// record either absent or whole, and the record only where both classes are (registration writes
// the classes before the record; unregistration removes the record before the classes). Returns
// what is wrong, or an empty string.
std::string WhatIsMixed(const std::string& text)
{
    if (text.empty()) return {};
    CRegistryDocument doc;
    std::string error;
    if (!ParseRegistryText(text, &doc, &error)) return "the file does not parse: " + error;
    auto text_of = [&](const std::wstring& path, const wchar_t* name) -> std::optional<std::wstring> {
        const std::ptrdiff_t i = doc.Find(L"HKEY_CLASSES_ROOT\\" + path);
        if (i < 0) return std::nullopt;
        const CRegistryValue* v = CRegistryDocument::FindValue(doc.Keys()[static_cast<std::size_t>(i)], name);
        if (v == nullptr) return std::nullopt;
        return v->strText;
    };
    bool bClasses = true;
    for (const auto& [key, name] :
         {std::pair{kFilterKey, L"Kestrin Orvalen"}, {kPageKey, L"Orvalen Property Page"}}) {
        if (doc.Find(L"HKEY_CLASSES_ROOT\\" + key) < 0) {
            bClasses = false;
            continue;
        }
        if (text_of(key, L"") != name ||
            text_of(key + L"\\InprocServer32", L"") != WideFromUtf8(ORVALEN_MODULE_PATH) ||
            text_of(key + L"\\InprocServer32", L"ThreadingModel") != L"Both")
            return Utf8FromWide(key) + " is there but not whole";
    }
    const std::wstring record = L"CLSID\\" + GuidToWString(CLSID_LegacyAmFilterCategory) + L"\\Instance\\" +
                                GuidToWString(CLSID_OrvalenFilter);
    if (doc.Find(L"HKEY_CLASSES_ROOT\\" + record) < 0) return {};
    if (text_of(record, L"FriendlyName") != L"Kestrin Orvalen" ||
        doc.Find(L"HKEY_CLASSES_ROOT\\" + record + L"\\Pins\\1\\Types\\0") < 0)
        return "the mapper record is there but not whole";
    if (!bClasses) return "the mapper record is there without both of its classes";
    return {};
}

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts orvalen-regsvr -s [-u] on the module; its pid.
pid_t StartRegSvr(bool bUnregister)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        if (bUnregister)
            execl(ORVALEN_REGSVR_PATH, ORVALEN_REGSVR_PATH, "-s", "-u", ORVALEN_MODULE_PATH, nullptr);
        else
            execl(ORVALEN_REGSVR_PATH, ORVALEN_REGSVR_PATH, "-s", ORVALEN_MODULE_PATH, nullptr);
        _exit(127);
    }
    return pid;
}

bool Finished(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class RegistrationUnderLoad : public ::testing::Test {
protected:
    static constexpr auto kRunFor = std::chrono::seconds(3);
    CTemporaryRegistry m_registry;
};

// Eight processes registering and unregistering at once for a few seconds; every state the file
// passes through, as a reader sees it, is one a single sequence leaves, and so is the last one.
TEST_F(RegistrationUnderLoad, ProcessesRegisteringAndUnregisteringAtOnceNeverMixTheirSteps)
{
    const auto deadline = std::chrono::steady_clock::now() + kRunFor;
    std::vector<pid_t> workers;
    for (int w = 0; w < 8; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool bOk = true;
            for (int round = 0; std::chrono::steady_clock::now() < deadline; ++round)
                bOk = Finished(StartRegSvr((round + w) % 2 == 1)) && bOk;
            _exit(bOk ? 0 : 1);
        }
        workers.push_back(pid);
    }
    int nSeen = 0;
    std::string mixed;
    while (std::chrono::steady_clock::now() < deadline && mixed.empty()) {
        mixed = WhatIsMixed(ReadText(m_registry.File()));
        ++nSeen;
        usleep(2000);
    }
    for (const pid_t pid : workers) EXPECT_TRUE(Finished(pid)) << "a registration failed";
    EXPECT_EQ(mixed, "") << "after " << nSeen << " looks";
    const std::string last = ReadText(m_registry.File());
    EXPECT_EQ(WhatIsMixed(last), "");
    // Nobody was cut short, so the last sequence ran whole: all there or nothing.
    const bool bRecord = last.find("\\Instance\\" + GuidToString(CLSID_OrvalenFilter)) != std::string::npos;
    const bool bAnyClass = last.find(GuidToString(CLSID_OrvalenFilter) + "]") != std::string::npos ||
                           last.find(GuidToString(CLSID_OrvalenProperties) + "]") != std::string::npos;
    EXPECT_EQ(bRecord, bAnyClass) << last;
}

// Registrations and unregistrations killed (SIGKILL) at random moments for a few seconds: after
// each, the file holds a state a single sequence passes through, and the first run to finish
// afterwards leaves no temporary file behind.
TEST_F(RegistrationUnderLoad, ProcessesKilledAtRandomMomentsLeaveOnlyStatesOfOneSequence)
{
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    const auto deadline = std::chrono::steady_clock::now() + kRunFor;
    int nKills = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t pid = StartRegSvr(random() % 2 == 0);
        ASSERT_GT(pid, 0);
        usleep(static_cast<useconds_t>(random() % 60000));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        nKills += WIFSIGNALED(status) ? 1 : 0;
        const std::string mixed = WhatIsMixed(ReadText(m_registry.File()));
        ASSERT_EQ(mixed, "") << "seed " << seed << ", after " << nKills << " kills";
    }
    EXPECT_GT(nKills, 0);
    ASSERT_TRUE(Finished(StartRegSvr(false)));
    for (const auto& entry : std::filesystem::directory_iterator(m_registry.Folder()))
        EXPECT_TRUE(entry.path() == m_registry.File() || entry.path().extension() == ".lock") << entry.path();
    std::wstring value;
    EXPECT_EQ(RegistryGetString(kFilterKey, nullptr, &value), S_OK);
}

}  // namespace
