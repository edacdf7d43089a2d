// Connect's intermediate step: a registered converter is put between two pins that cannot
// connect directly, unless its merit is MERIT_DO_NOT_USE.
#include <gtest/gtest.h>

#include "platform/com/com_runtime.h"
#include "platform/com/memory.h"
#include "platform/com/win32_errors.h"
#include "platform/media/filter_mapper.h"
#include "tests/platform/com/registry_fixture.h"
#include "tests/platform/media/recording_filters.h"

namespace {

constexpr CLSID kClsidConverter{0x7A2C0001, 0x3B4D, 0x4E5F, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8}};

// Hands out the one converter the test made.
class CConverterClassObject final : public IClassFactory {
public:
    explicit CConverterClassObject(IBaseFilter* pConverter) : m_pConverter(pConverter) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* /*pUnkOuter*/, REFIID riid, void** ppv) override
    {
        ++m_nCreated;
        return m_pConverter->QueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
    int m_nCreated = 0;

private:
    IBaseFilter* m_pConverter;
};

class GraphBuilding : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(RegisterFrameworkClassObjects(), S_OK);
        ASSERT_EQ(CoRegisterClassObject(kClsidConverter, &m_classObject, CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &m_dwCookie),
                  S_OK);
        // Upstream offers YUY2; downstream takes RGB32 only; the converter takes YUY2 and makes RGB32.
        m_filters.pUp->m_out.m_offered = {test::VideoType(MEDIASUBTYPE_YUY2, 64, 48, 16)};
        m_filters.pDown->m_in.m_accepted = {MEDIASUBTYPE_RGB32};
        m_pConverter->m_in.m_accepted = {MEDIASUBTYPE_YUY2};
        m_pConverter->m_out.m_offered = {test::VideoType(MEDIASUBTYPE_RGB32, 64, 48)};
        ASSERT_EQ(m_graph->AddFilter(m_filters.up.Get(), L"up"), S_OK);
        ASSERT_EQ(m_graph->AddFilter(m_filters.down.Get(), L"down"), S_OK);
    }
    void TearDown() override
    {
        for (const auto& f : m_graph->Filters()) (void)m_graph->RemoveFilter(f.Get());
        (void)m_pConverter->m_out.Disconnect();
        (void)m_pConverter->m_in.Disconnect();
        EXPECT_EQ(CoRevokeClassObject(m_dwCookie), S_OK);
        CoUninitialize();
    }
    void RegisterConverter(DWORD dwMerit)
    {
        const REGPINTYPES yuy2{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2};
        const REGPINTYPES rgb32{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32};
        const REGFILTERPINS pins[] = {{L"In", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &yuy2},
                                      {L"Out", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &rgb32}};
        const REGFILTER2 rf2{1, dwMerit, 2, pins};
        ComPtr<IFilterMapper2> mapper;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                   reinterpret_cast<void**>(mapper.ReleaseAndGetAddressOf())),
                  S_OK);
        ASSERT_EQ(mapper->RegisterFilter(kClsidConverter, L"converter", nullptr, nullptr, nullptr, &rf2),
                  S_OK);
    }

    CTemporaryRegistry m_registry;
    test::FilterPair m_filters;
    test::CRecordingFilter* m_pConverter = new test::CRecordingFilter(&m_filters.log);
    ComPtr<IBaseFilter> m_converter{m_pConverter};
    CConverterClassObject m_classObject{m_pConverter};
    DWORD m_dwCookie = 0;
    ComPtr<CFilterGraph> m_graph = CFilterGraph::Create();
};

TEST_F(GraphBuilding, ARegisteredConverterIsPutBetweenPinsThatCannotMeet)
{
    RegisterConverter(MERIT_NORMAL);
    ASSERT_EQ(m_graph->Connect(&m_filters.pUp->m_out, &m_filters.pDown->m_in), S_OK);
    EXPECT_EQ(m_classObject.m_nCreated, 1);
    EXPECT_EQ(m_graph->Filters().size(), 3u);
    ComPtr<IPin> peer;
    ASSERT_EQ(m_filters.pDown->m_in.ConnectedTo(peer.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(peer.Get(), static_cast<IPin*>(&m_pConverter->m_out));
    ASSERT_EQ(m_filters.pUp->m_out.ConnectedTo(peer.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(peer.Get(), static_cast<IPin*>(&m_pConverter->m_in));
}

TEST_F(GraphBuilding, AFilterThatMustNotBeUsedIsNeverInserted)
{
    RegisterConverter(MERIT_DO_NOT_USE);
    const HRESULT hr = m_graph->Connect(&m_filters.pUp->m_out, &m_filters.pDown->m_in);
    EXPECT_TRUE(FAILED(hr)) << HResultName(hr);
    EXPECT_EQ(m_classObject.m_nCreated, 0);
    EXPECT_EQ(m_graph->Filters().size(), 2u);
}

TEST_F(GraphBuilding, AConverterThatCannotConnectIsTakenOutAgain)
{
    RegisterConverter(MERIT_NORMAL);
    m_pConverter->m_out.m_offered = {
        test::VideoType(MEDIASUBTYPE_RGB565, 64, 48, 16)};  // not what down takes
    const HRESULT hr = m_graph->Connect(&m_filters.pUp->m_out, &m_filters.pDown->m_in);
    EXPECT_TRUE(FAILED(hr)) << HResultName(hr);
    EXPECT_EQ(m_classObject.m_nCreated, 1);
    EXPECT_EQ(m_graph->Filters().size(), 2u);
    ComPtr<IPin> peer;
    EXPECT_EQ(m_filters.pUp->m_out.ConnectedTo(peer.ReleaseAndGetAddressOf()), VFW_E_NOT_CONNECTED);
}

TEST_F(GraphBuilding, TheMappersAnswersForBadArgumentsMissingRecordsAndItsEnumerator)
{
    ComPtr<IFilterMapper2> mapper;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               reinterpret_cast<void**>(mapper.ReleaseAndGetAddressOf())),
              S_OK);
    EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, kClsidConverter),
              HResultFromWin32(ERROR_FILE_NOT_FOUND));
    const REGFILTER2 version2{2, MERIT_NORMAL, 0, nullptr};
    EXPECT_EQ(mapper->RegisterFilter(kClsidConverter, L"x", nullptr, nullptr, nullptr, &version2),
              E_INVALIDARG);
    EXPECT_EQ(mapper->RegisterFilter(kClsidConverter, nullptr, nullptr, nullptr, nullptr, &version2),
              E_POINTER);
    IEnumRegFilters* pEnum = nullptr;
    EXPECT_EQ(mapper->EnumMatchingFilters(&pEnum, 1, FALSE, 0, FALSE, 0, nullptr, FALSE, 0, nullptr),
              E_INVALIDARG);

    // Two filters by merit, highest first; Skip, Reset and Clone move over the same list.
    RegisterConverter(MERIT_UNLIKELY);
    constexpr CLSID kOther{0x7A2C0002, 0x3B4D, 0x4E5F, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8}};
    const REGFILTER2 none{1, MERIT_PREFERRED, 0, nullptr};
    ASSERT_EQ(mapper->RegisterFilter(kOther, L"other", nullptr, nullptr, nullptr, &none), S_OK);
    ComPtr<IEnumRegFilters> found;
    ASSERT_EQ(mapper->EnumMatchingFilters(found.ReleaseAndGetAddressOf(), 0, FALSE, 0, FALSE, 0, nullptr,
                                          FALSE, 0, nullptr),
              S_OK);
    REGFILTER* got[3] = {};
    ULONG n = 0;
    ASSERT_EQ(found->Next(3, got, &n), S_FALSE);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(got[0]->Clsid, kOther);
    EXPECT_STREQ(got[0]->Name, L"other");
    EXPECT_EQ(got[1]->Clsid, kClsidConverter);
    for (ULONG i = 0; i < n; ++i) CoTaskMemFree(got[i]);
    EXPECT_EQ(found->Reset(), S_OK);
    EXPECT_EQ(found->Skip(1), S_OK);
    ComPtr<IEnumRegFilters> clone;
    ASSERT_EQ(found->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(clone->Next(1, got, &n), S_OK);
    EXPECT_EQ(got[0]->Clsid, kClsidConverter);
    CoTaskMemFree(got[0]);
    EXPECT_EQ(found->Skip(2), S_FALSE);
}

}  // namespace
