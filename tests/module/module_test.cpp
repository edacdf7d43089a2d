// The built module as a host sees it: loaded by path, its classes created through its class
// factory, and its version read from the file.
#include <gtest/gtest.h>

#include <vector>

#include "layers/orvalen_control.h"
#include "platform/com/comptr.h"
#include "platform/com/text.h"
#include "platform/media/interfaces.h"
#include "platform/ui/property_frame.h"
#include "platform/ui/ui_testing.h"
#include "platform/win/version.h"
#include "tests/module/module_fixture.h"

namespace {

class ModuleClasses : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_module.Loaded()); }

    ComPtr<IClassFactory> Factory(REFCLSID clsid)
    {
        IClassFactory* p = nullptr;
        EXPECT_EQ(m_module.pfnDllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&p)),
                  S_OK);
        return ComPtr<IClassFactory>::Adopt(p);
    }

    CLoadedModuleForTesting m_module;
};

TEST_F(ModuleClasses, ClassObjectsAreHandedOutForTheTwoClassesOnly)
{
    void* p = nullptr;
    EXPECT_EQ(m_module.pfnDllGetClassObject(CLSID_OrvalenFilter, IID_IBaseFilter, &p), E_NOINTERFACE);
    EXPECT_EQ(m_module.pfnDllGetClassObject(IID_IOrvalenControl, IID_IClassFactory, &p),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(Factory(CLSID_OrvalenFilter));
    EXPECT_TRUE(Factory(CLSID_OrvalenProperties));
}

TEST_F(ModuleClasses, TheFilterIsCreatedWithItsInterfaces)
{
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(Factory(CLSID_OrvalenFilter)
                  ->CreateInstance(nullptr, IID_IBaseFilter,
                                   reinterpret_cast<void**>(filter.ReleaseAndGetAddressOf())),
              S_OK);
    CLSID clsid{};
    ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_OrvalenFilter);
    ComPtr<IOrvalenControl> control;
    EXPECT_EQ(filter->QueryInterface(IID_IOrvalenControl,
                                     reinterpret_cast<void**>(control.ReleaseAndGetAddressOf())),
              S_OK);
}

TEST_F(ModuleClasses, AnOuterObjectAskingForMoreThanIUnknownCreatesNothing)
{
    ComPtr<IClassFactory> factory = Factory(CLSID_OrvalenFilter);
    IUnknown* pOuter = factory.Get();  // never called: nothing is created
    for (const CLSID* pClsid : {&CLSID_OrvalenFilter, &CLSID_OrvalenProperties}) {
        ComPtr<IClassFactory> f = Factory(*pClsid);
        void* p = nullptr;
        EXPECT_EQ(f->CreateInstance(pOuter, IID_IBaseFilter, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
    }
    factory = nullptr;
    EXPECT_EQ(m_module.pfnDllCanUnloadNow(), S_OK);  // no object was left behind
}

TEST_F(ModuleClasses, ThePropertyPageIsCreatedWithItsResources)
{
    ComPtr<IPropertyPage> page;
    ASSERT_EQ(Factory(CLSID_OrvalenProperties)
                  ->CreateInstance(nullptr, IID_IPropertyPage,
                                   reinterpret_cast<void**>(page.ReleaseAndGetAddressOf())),
              S_OK);
    EXPECT_EQ(m_module.pfnDllCanUnloadNow(), S_FALSE);
    // Title string 102 and the size of dialog 101, both read through the module's handle.
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_STREQ(info.pszTitle, L"Orvalen");
    EXPECT_EQ(info.size.cx, 639);
    EXPECT_EQ(info.size.cy, 678);
    CoTaskMemFree(info.pszTitle);
    page = nullptr;
    EXPECT_EQ(m_module.pfnDllCanUnloadNow(), S_OK);
}

TEST_F(ModuleClasses, ThePageFromTheModuleShowsInTheProgramsFrame)
{
    // The module has its own copy of the dialog layer; the frame is this program's.
    ComPtr<IUnknown> filter;
    ASSERT_EQ(Factory(CLSID_OrvalenFilter)
                  ->CreateInstance(nullptr, IID_IUnknown,
                                   reinterpret_cast<void**>(filter.ReleaseAndGetAddressOf())),
              S_OK);
    ComPtr<IPropertyPage> page;
    ASSERT_EQ(Factory(CLSID_OrvalenProperties)
                  ->CreateInstance(nullptr, IID_IPropertyPage,
                                   reinterpret_cast<void**>(page.ReleaseAndGetAddressOf())),
              S_OK);
    IUnknown* objects[] = {filter.Get()};
    IPropertyPage* pages[] = {page.Get()};
    std::unique_ptr<CPropertyFrame> frame;
    ASSERT_EQ(CPropertyFrame::Create(nullptr, L"Kestrin Orvalen", 1, objects, 1, pages, &frame), S_OK);
    EXPECT_EQ(frame->GetPageRect().right, 639);
    const COLORREF before = WindowPixelForTesting(frame->GetPageParent(), 20, 20);
    frame->Show();
    // The banner's dark panel, drawn by the module's dialog inside this program's page area.
    const COLORREF banner = WindowPixelForTesting(frame->GetPageParent(), 20, 20);
    EXPECT_NE(banner, before);
    EXPECT_LT(GetRValue(banner) + GetGValue(banner) + GetBValue(banner), 3 * 96);
    frame->Press(CPropertyFrame::Button::Cancel);
    frame.reset();
    page = nullptr;
    filter = nullptr;
    EXPECT_EQ(m_module.pfnDllCanUnloadNow(), S_OK);
}

TEST_F(ModuleClasses, CanUnloadWaitsForEveryFilterPinFactoryAndLock)
{
    EXPECT_EQ(m_module.pfnDllCanUnloadNow(), S_OK);
    ComPtr<IClassFactory> factory = Factory(CLSID_OrvalenFilter);
    EXPECT_EQ(m_module.pfnDllCanUnloadNow(), S_FALSE);

    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter,
                                      reinterpret_cast<void**>(filter.ReleaseAndGetAddressOf())),
              S_OK);
    ComPtr<IPin> pin;
    ASSERT_EQ(filter->FindPin(L"Input0", pin.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory = nullptr;
    filter = nullptr;
    EXPECT_EQ(m_module.pfnDllCanUnloadNow(), S_FALSE);  // the pin keeps the filter, and the lock
    pin = nullptr;
    EXPECT_EQ(m_module.pfnDllCanUnloadNow(), S_FALSE);  // the lock
    factory = Factory(CLSID_OrvalenFilter);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory = nullptr;
    EXPECT_EQ(m_module.pfnDllCanUnloadNow(), S_OK);
}

std::wstring VersionString(const std::vector<std::byte>& block, const wchar_t* name)
{
    void* p = nullptr;
    UINT n = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueW(block.data(), path.c_str(), &p, &n)) return L"(none)";
    return std::wstring(static_cast<const wchar_t*>(p), n - 1);
}

TEST(ModuleVersion, TheVersionIsReadFromTheFile)
{
    const std::wstring path = WideFromUtf8(ORVALEN_MODULE_PATH);
    const DWORD cb = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    ASSERT_GT(cb, 0u);
    std::vector<std::byte> block(cb);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, cb, block.data()));
    void* p = nullptr;
    UINT n = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &p, &n));
    ASSERT_EQ(n, sizeof(VS_FIXEDFILEINFO));
    const auto* pFixed = static_cast<const VS_FIXEDFILEINFO*>(p);
    EXPECT_EQ(pFixed->dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(pFixed->dwFileVersionMS, 0x00010003u);
    EXPECT_EQ(pFixed->dwFileVersionLS, 0u);
    EXPECT_EQ(pFixed->dwProductVersionMS, 0x00010003u);
    EXPECT_EQ(pFixed->dwProductVersionLS, 0u);
    EXPECT_EQ(pFixed->dwFileOS, VOS__WINDOWS32);
    EXPECT_EQ(pFixed->dwFileType, VFT_DLL);
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &p, &n));
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(static_cast<const WORD*>(p)[0], 0x0409);
    EXPECT_EQ(static_cast<const WORD*>(p)[1], 0x04b0);
    const struct {
        const wchar_t* name;
        const wchar_t* value;
    } strings[] = {
        {L"FileDescription", L"Orvalen Filter"}, {L"FileVersion", L"1.3"},
        {L"InternalName", L"Orvalen Filter"},    {L"OriginalFilename", L"Orvalen.dll"},
        {L"ProductName", L"Orvalen Filter"},     {L"ProductVersion", L"1.3"},
    };
    for (const auto& s : strings) EXPECT_EQ(VersionString(block, s.name), s.value) << s.name;
    EXPECT_NE(VersionString(block, L"CompanyName"), L"(none)");
    EXPECT_NE(VersionString(block, L"LegalCopyright"), L"(none)");
    EXPECT_EQ(VersionString(block, L"Comments"), L"(none)");
}

}  // namespace
