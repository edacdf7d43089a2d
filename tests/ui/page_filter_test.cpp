// The page on a real mixer in a running graph: edits reach the next composed frame, the page keeps
// the filter alive while connected, and each activation lists the filter's inputs as they are then.
#include <gtest/gtest.h>

#include "platform/ui/ui_app.h"
#include "tests/filter/compose_harness.h"
#include "tests/ui/page_fixture.h"

using namespace compose_test;
using namespace page_test;

namespace {

constexpr LONG kW = 32;
constexpr LONG kH = 32;
const BYTE kWhite[4] = {255, 255, 255, 255};

// The red byte of the output pixel in the middle of the frame (below the logo strip).
int MiddleRed(const CapturedSample& s)
{
    const std::size_t at = (static_cast<std::size_t>(kH / 4) * kW + kW / 2) * 4;
    return s.data.size() > at + 2 ? s.data[at + 2] : -1;
}

class PageFilterTest : public ::testing::Test {
protected:
    CPageResourcesScope m_resources;
};

TEST_F(PageFilterTest, ASliderMovementShowsInTheNextComposedFrame)
{
    CMixerRig rig;
    const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, kW, kH);
    rig.AddInput(mt);
    ASSERT_EQ(S_OK, rig.ConnectOutput());
    ASSERT_EQ(S_OK, rig.Run());
    const std::vector<BYTE> white = SolidFrame(mt, kWhite);
    ASSERT_EQ(S_OK, rig.PushDue(0, white));
    EXPECT_EQ(255, MiddleRed(rig.Sink()->Samples().back()));

    CShownPage page(static_cast<IOrvalenControl*>(rig.Control()));
    EXPECT_EQ(L"32x32x32 @ 30.00 fps, 0.00 kbps", page.Cell(0, 1));
    KeyForTesting(page.Item(IDC_ALPHA_SLIDER), VK_PRIOR);  // 1.0 -> 0.8
    float alpha = 0;
    ASSERT_EQ(S_OK, rig.Control()->GetAlpha(0, &alpha));
    EXPECT_FLOAT_EQ(0.8f, alpha);
    ASSERT_EQ(S_OK, rig.PushDue(0, white));
    // White at 0.8 over the black background.
    EXPECT_NEAR(204, MiddleRed(rig.Sink()->Samples().back()), 1);

    // Unchecking row 0 hides the layer: only the background is left.
    RECT rc{LVIR_BOUNDS, 0, 0, 0};
    ASSERT_TRUE(SendMessageW(page.Item(IDC_INPUT_LIST), LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&rc)));
    ClickForTesting(page.Item(IDC_INPUT_LIST), rc.left + 8, (rc.top + rc.bottom) / 2);
    ASSERT_EQ(S_OK, rig.PushDue(0, white));
    EXPECT_EQ(0, MiddleRed(rig.Sink()->Samples().back()));
    EXPECT_EQ(S_OK, rig.Stop());
}

TEST_F(PageFilterTest, TheConnectedPageKeepsTheFilterAliveUntilItsObjectsAreCleared)
{
    HRESULT hr = S_OK;
    ComPtr<IUnknown> pFilter;
    ASSERT_EQ(S_OK, CFilter::CreateInstance(nullptr, &hr)
                        ->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(pFilter.ReleaseAndGetAddressOf())));
    CShownPage page(pFilter.Get());
    const long live = CModuleCounters::LiveObjects();
    pFilter = nullptr;  // the page's reference is the last one
    EXPECT_EQ(live, CModuleCounters::LiveObjects());
    // Still there: a new activation reads its inputs.
    ASSERT_EQ(S_OK, page.Page()->Deactivate());
    const RECT rc = page.Frame().GetPageRect();
    ASSERT_EQ(S_OK, page.Page()->Activate(page.Frame().GetPageParent(), &rc, TRUE));
    EXPECT_EQ(1, page.Rows());
    EXPECT_EQ(L"Input0", page.Cell(0, 0));
    EXPECT_EQ(L"None", page.Cell(0, 1));
    // Closing the frame clears the page's objects: the filter and its pins go at that moment.
    page.Frame().Press(CPropertyFrame::Button::Cancel);
    EXPECT_LT(CModuleCounters::LiveObjects(), live);
}

TEST_F(PageFilterTest, AnotherActivationListsTheInputsTheFilterHasThen)
{
    CMixerRig rig;
    CShownPage page(static_cast<IOrvalenControl*>(rig.Control()));
    ASSERT_EQ(1, page.Rows());
    rig.AddInput(VideoType(MEDIASUBTYPE_RGB24, 48, 16, 400000));  // a free input follows it
    EXPECT_EQ(1, page.Rows());  // the list is a snapshot
    ASSERT_EQ(S_OK, page.Page()->Deactivate());
    const RECT rc = page.Frame().GetPageRect();
    ASSERT_EQ(S_OK, page.Page()->Activate(page.Frame().GetPageParent(), &rc, TRUE));
    ASSERT_EQ(2, page.Rows());
    EXPECT_EQ(L"48x16x24 @ 25.00 fps, 0.00 kbps", page.Cell(0, 1));
    EXPECT_EQ(L"Input1", page.Cell(1, 0));
    EXPECT_EQ(L"None", page.Cell(1, 1));
}

}  // namespace
