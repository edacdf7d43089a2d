// The class factory and the module entry routines over a table of test classes whose creation
// functions misbehave on purpose.
#include "platform/media/class_factory.h"

#include <gtest/gtest.h>

#include "platform/com/com_runtime.h"
#include "platform/com/comptr.h"
#include "platform/com/registry.h"
#include "platform/media/filter_mapper.h"
#include "platform/media/registration.h"
#include "tests/platform/com/registry_fixture.h"

namespace {

constexpr CLSID kClsidGood{0x6E1B0001, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
constexpr CLSID kClsidNullOk{0x6E1B0002, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
constexpr CLSID kClsidNullFail{0x6E1B0003, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
constexpr CLSID kClsidObjectFail{
    0x6E1B0004, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
constexpr CLSID kClsidUnknown{0x6E1B00FF, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
constexpr IID IID_ITestValue{0x6E1B0100, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

class ITestValue : public IUnknown {
public:
    virtual int Value() = 0;

protected:
    ~ITestValue() = default;
};

int g_nCreated = 0;        // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
int g_nDestroyed = 0;      // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
int g_nInitCalls = 0;      // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
BOOL g_bLastInit = FALSE;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

class CValue final : public CUnknown, public ITestValue {
public:
    ORVALEN_DECLARE_IUNKNOWN
    explicit CValue(IUnknown* pOuter) : CUnknown(pOuter) { ++g_nCreated; }
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_ITestValue) return GetInterface(static_cast<ITestValue*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    int Value() override { return 42; }

private:
    ~CValue() override { ++g_nDestroyed; }
};

CUnknown* CreateGood(IUnknown* pOuter, HRESULT* /*phr*/)
{
    return new CValue(pOuter);
}
CUnknown* CreateNullOk(IUnknown*, HRESULT*)
{
    return nullptr;
}
CUnknown* CreateNullFail(IUnknown*, HRESULT* phr)
{
    *phr = E_ACCESSDENIED;
    return nullptr;
}
CUnknown* CreateObjectFail(IUnknown* pOuter, HRESULT* phr)
{
    *phr = VFW_E_RUNTIME_ERROR;
    return new CValue(pOuter);
}
void InitRoutine(BOOL bLoading, const CLSID* /*rclsid*/)
{
    ++g_nInitCalls;
    g_bLastInit = bLoading;
}

}  // namespace

const AMOVIESETUP_MEDIATYPE kAnyType = {&GUID_NULL, &GUID_NULL};
const AMOVIESETUP_PIN kPin = {L"In", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kAnyType};
const AMOVIESETUP_FILTER kSetup = {&kClsidGood, L"Good", MERIT_NORMAL, 1, &kPin};

const CFactoryTemplate g_Templates[] = {
    {L"Good", &kClsidGood, CreateGood, InitRoutine, &kSetup},
    {L"Null with success", &kClsidNullOk, CreateNullOk, nullptr, nullptr},
    {L"Null with failure", &kClsidNullFail, CreateNullFail, nullptr, nullptr},
    {L"Object with failure", &kClsidObjectFail, CreateObjectFail, nullptr, nullptr},
};
const int g_cTemplates = 4;
const wchar_t kTitle[] = L"Title";  // NOLINT(cppcoreguidelines-avoid-c-arrays)
const RESOURCE_ENTRY g_Resources[] = {{kRtString, 102, kTitle, 5 * sizeof(wchar_t)}};
const UINT g_cResources = 1;

namespace {

ComPtr<IClassFactory> FactoryFor(REFCLSID clsid)
{
    IClassFactory* p = nullptr;
    EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&p)), S_OK);
    return ComPtr<IClassFactory>::Adopt(p);
}

TEST(ClassObject, InterfaceIsCheckedBeforeTheClass)
{
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(DllGetClassObject(kClsidGood, IID_ITestValue, &p), E_NOINTERFACE);
    EXPECT_EQ(DllGetClassObject(kClsidUnknown, IID_ITestValue, &p), E_NOINTERFACE);
    EXPECT_EQ(p, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(DllGetClassObject(kClsidUnknown, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(DllGetClassObject(kClsidGood, IID_IClassFactory, nullptr), E_POINTER);
    IUnknown* pUnk = nullptr;
    ASSERT_EQ(DllGetClassObject(kClsidGood, IID_IUnknown, reinterpret_cast<void**>(&pUnk)), S_OK);
    EXPECT_EQ(pUnk->Release(), 0u);
}

TEST(ClassFactory, AnswersForItsTwoInterfacesOnly)
{
    ComPtr<IClassFactory> factory = FactoryFor(kClsidGood);
    void* p = nullptr;
    EXPECT_EQ(factory->QueryInterface(IID_ITestValue, &p), E_NOINTERFACE);
    ASSERT_EQ(factory->QueryInterface(IID_IUnknown, &p), S_OK);
    static_cast<IUnknown*>(p)->Release();
}

TEST(ClassFactory, CreatesTheEntrysClassAndAsksItForTheInterface)
{
    ComPtr<IClassFactory> factory = FactoryFor(kClsidGood);
    const int destroyed = g_nDestroyed;
    ITestValue* pValue = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestValue, reinterpret_cast<void**>(&pValue)), S_OK);
    EXPECT_EQ(pValue->Value(), 42);
    EXPECT_EQ(pValue->Release(), 0u);
    EXPECT_EQ(g_nDestroyed, destroyed + 1);

    // An interface the object lacks: the object is made, asked, and destroyed again.
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(p, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(g_nDestroyed, destroyed + 2);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestValue, nullptr), E_POINTER);
}

TEST(ClassFactory, AnOuterObjectMayAskForIUnknownOnlyAndOtherwiseNothingIsMade)
{
    ComPtr<IClassFactory> factory = FactoryFor(kClsidGood);
    IUnknown* pOuter = factory.Get();  // any object will do as the outer one: nothing calls it here
    const int created = g_nCreated;
    void* p = nullptr;
    EXPECT_EQ(factory->CreateInstance(pOuter, IID_ITestValue, &p), E_NOINTERFACE);
    EXPECT_EQ(g_nCreated, created);
    IUnknown* pInner = nullptr;
    ASSERT_EQ(factory->CreateInstance(pOuter, IID_IUnknown, reinterpret_cast<void**>(&pInner)), S_OK);
    EXPECT_EQ(g_nCreated, created + 1);
    EXPECT_EQ(pInner->Release(), 0u);  // the inner unknown's Release never delegates
}

TEST(ClassFactory, CreationFailuresGiveTheirResults)
{
    const struct {
        const CLSID* pClsid;
        HRESULT hrExpected;
        int nDestroyed;
    } cases[] = {
        {&kClsidNullOk, E_OUTOFMEMORY, 0},
        {&kClsidNullFail, E_ACCESSDENIED, 0},
        {&kClsidObjectFail, VFW_E_RUNTIME_ERROR, 1},
    };
    for (const auto& c : cases) {
        ComPtr<IClassFactory> factory = FactoryFor(*c.pClsid);
        const int destroyed = g_nDestroyed;
        void* p = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestValue, &p), c.hrExpected);
        EXPECT_EQ(p, reinterpret_cast<void*>(0x1));
        EXPECT_EQ(g_nDestroyed, destroyed + c.nDestroyed);
    }
}

TEST(ClassFactory, CanUnloadOnlyWithNoObjectFactoryOrLock)
{
    ASSERT_EQ(DllCanUnloadNow(), S_OK);
    {
        ComPtr<IClassFactory> factory = FactoryFor(kClsidGood);
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the factory counts
        ASSERT_EQ(factory->LockServer(TRUE), S_OK);
        ITestValue* pValue = nullptr;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestValue, reinterpret_cast<void**>(&pValue)), S_OK);
        factory = nullptr;
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the object and the lock
        pValue->Release();
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the lock
    }
    IClassFactory* pFactory = nullptr;
    ASSERT_EQ(DllGetClassObject(kClsidGood, IID_IClassFactory, reinterpret_cast<void**>(&pFactory)), S_OK);
    ASSERT_EQ(pFactory->LockServer(FALSE), S_OK);
    pFactory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(EntryPoint, AttachKeepsTheHandleRegistersResourcesAndRunsInitialisers)
{
    auto* hModule = reinterpret_cast<HINSTANCE>(0x5150);
    const int calls = g_nInitCalls;
    EXPECT_TRUE(DllEntryPoint(hModule, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_EQ(g_hInst, hModule);
    EXPECT_EQ(g_nInitCalls, calls + 1);
    EXPECT_TRUE(g_bLastInit);
    wchar_t text[16] = {};
    EXPECT_EQ(LoadStringW(g_hInst, 102, text, 16), 5);
    EXPECT_STREQ(text, L"Title");
    EXPECT_TRUE(DllEntryPoint(hModule, DLL_THREAD_ATTACH, nullptr));
    EXPECT_EQ(g_nInitCalls, calls + 1);
    EXPECT_TRUE(DllEntryPoint(hModule, DLL_PROCESS_DETACH, nullptr));
    EXPECT_EQ(g_nInitCalls, calls + 2);
    EXPECT_FALSE(g_bLastInit);
    EXPECT_EQ(LoadStringW(hModule, 102, text, 16), 0);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
}

// Registration is not transactional: the class keys written before a failing mapper stay, and
// unregistration with a failing mapper removes nothing.
TEST(Registration, AMapperThatCannotBeCreatedLeavesTheClassKeys)
{
    CTemporaryRegistry registry;
    const std::wstring key = L"CLSID\\" + GuidToWString(kClsidGood);
    std::wstring value;
    SetFilterMapperCreateFailsForTesting(E_OUTOFMEMORY);
    EXPECT_EQ(AMovieDllRegisterServer2(TRUE), E_OUTOFMEMORY);
    EXPECT_EQ(RegistryGetString(key, nullptr, &value), S_OK);
    EXPECT_EQ(RegistryGetString(key + L"\\InprocServer32", L"ThreadingModel", &value), S_OK);
    SetFilterMapperCreateFailsForTesting(S_OK);
    ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
    CFilterRecordForTesting record;
    EXPECT_EQ(ReadFilterRecordForTesting(nullptr, kClsidGood, &record), S_OK);
    EXPECT_EQ(record.dwMerit, MERIT_NORMAL);

    SetFilterMapperCreateFailsForTesting(E_ACCESSDENIED);
    EXPECT_EQ(AMovieDllRegisterServer2(FALSE), E_ACCESSDENIED);
    SetFilterMapperCreateFailsForTesting(S_OK);
    EXPECT_EQ(RegistryGetString(key, nullptr, &value), S_OK);
    EXPECT_EQ(ReadFilterRecordForTesting(nullptr, kClsidGood, &record), S_OK);
    ASSERT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
    EXPECT_EQ(RegistryGetString(key, nullptr, &value), HResultFromWin32(ERROR_FILE_NOT_FOUND));
}

// A mapper that refuses to remove the record stops unregistration before the class keys; the
// refusal of the removal that registration makes first is not looked at.
TEST(Registration, UnregistrationStopsWhenTheMapperRefuses)
{
    CTemporaryRegistry registry;
    const std::wstring key = L"CLSID\\" + GuidToWString(kClsidGood);
    std::wstring value;
    SetFilterMapperUnregisterFailsForTesting(E_ACCESSDENIED);
    EXPECT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
    EXPECT_EQ(AMovieDllRegisterServer2(FALSE), E_ACCESSDENIED);
    SetFilterMapperUnregisterFailsForTesting(S_OK);
    EXPECT_EQ(RegistryGetString(key, nullptr, &value), S_OK);
    EXPECT_EQ(RegistryGetString(L"CLSID\\" + GuidToWString(kClsidNullOk), nullptr, &value), S_OK);
    CFilterRecordForTesting record;
    EXPECT_EQ(ReadFilterRecordForTesting(nullptr, kClsidGood, &record), S_OK);
    ASSERT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
}

// A record written again replaces the old one whole (no pin of it stays), and each pin flag is
// stored from its own field.
TEST(FilterMapper, ARecordIsReplacedWholeAndKeepsEachFlag)
{
    CTemporaryRegistry registry;
    ASSERT_EQ(RegisterFrameworkClassObjects(), S_OK);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ComPtr<IFilterMapper2> mapper;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               reinterpret_cast<void**>(mapper.ReleaseAndGetAddressOf())),
              S_OK);
    // name, rendered, output, zero, many: one flag set in each pin.
    const AMOVIESETUP_PIN pins[] = {
        {L"Rendered", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kAnyType},
        {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kAnyType},
        {L"Zero", FALSE, FALSE, TRUE, FALSE, &CLSID_NULL, nullptr, 1, &kAnyType},
        {L"Many", FALSE, FALSE, FALSE, TRUE, &CLSID_NULL, nullptr, 0, nullptr},
    };
    const REGFILTER2 four{1, MERIT_NORMAL, 4, pins};
    ASSERT_EQ(mapper->RegisterFilter(kClsidGood, L"Four", nullptr, nullptr, nullptr, &four), S_OK);
    CFilterRecordForTesting record;
    ASSERT_EQ(ReadFilterRecordForTesting(nullptr, kClsidGood, &record), S_OK);
    ASSERT_EQ(record.pins.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& pin = record.pins[i];
        EXPECT_EQ(pin.strName, pins[i].strName);
        EXPECT_EQ(pin.bRendered, pins[i].bRendered) << i;
        EXPECT_EQ(pin.bOutput, pins[i].bOutput) << i;
        EXPECT_EQ(pin.bZero, pins[i].bZero) << i;
        EXPECT_EQ(pin.bMany, pins[i].bMany) << i;
        EXPECT_EQ(pin.types.size(), pins[i].nMediaTypes) << i;
    }

    const REGFILTER2 one{1, MERIT_UNLIKELY, 1, pins + 3};
    ASSERT_EQ(mapper->RegisterFilter(kClsidGood, L"One", nullptr, nullptr, nullptr, &one), S_OK);
    ASSERT_EQ(ReadFilterRecordForTesting(nullptr, kClsidGood, &record), S_OK);
    EXPECT_EQ(record.strName, L"One");
    EXPECT_EQ(record.dwMerit, MERIT_UNLIKELY);
    ASSERT_EQ(record.pins.size(), 1u);
    EXPECT_EQ(record.pins[0].strName, L"Many");
    EXPECT_TRUE(record.pins[0].types.empty());
    mapper = nullptr;
    CoUninitialize();
}

}  // namespace
