// The property page driven through its messages and through real mouse and keyboard input, on a
// control interface that records what the page sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/ui/ui_app.h"
#include "platform/win/win_testing.h"
#include "tests/ui/page_fixture.h"

using namespace page_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class PageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pControl = ComPtr<CFakeControl>(new CFakeControl());  // NOLINT(cppcoreguidelines-owning-memory)
        m_pControl->inputs = {
            {L"Input0",
             TRUE,
             {1.0f, 1.0f},
             {0, 0, 0},
             {0, 0, 0},
             1.0f,
             FALSE,
             VideoFormat(640, 480, 32, 333333, 0)},
            {L"Input1",
             FALSE,
             {0.5f, 0.25f},
             {0.1f, 0.2f, 0.3f},
             {0.25f, -0.5f, 2.5f},
             0.75f,
             TRUE,
             VideoFormat(320, -240, 16, 0, 1234567)},
            {L"Input2", TRUE, {}, {}, {}, 1.0f, FALSE, {}},
        };
    }
    // A fourth input whose format block is shorter than a video header.
    void AddShortFormatInput()
    {
        FakeInput in{L"Input3", FALSE, {}, {}, {}, 1.0f, FALSE, VideoFormat(64, 64, 32, 333333, 0)};
        in.format.resize(in.format.size() - 1);
        m_pControl->inputs.push_back(in);
    }
    IUnknown* Object() { return static_cast<IOrvalenControl*>(m_pControl.Get()); }
    // Clicks a list row beside its check box, or on its check box at the row's left end.
    static void ClickRow(CShownPage& page, int row) { ClickInRow(page, row, 140); }
    static void ClickCheckBox(CShownPage& page, int row) { ClickInRow(page, row, 8); }
    static void ClickInRow(CShownPage& page, int row, int x)
    {
        const HWND list = page.Item(IDC_INPUT_LIST);
        RECT rc{LVIR_BOUNDS, 0, 0, 0};
        ASSERT_TRUE(
            SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&rc)));
        ClickForTesting(list, rc.left + x, (rc.top + rc.bottom) / 2);
    }
    // A click on the list's empty part, below its last row.
    static void ClickBelowRows(CShownPage& page)
    {
        const HWND list = page.Item(IDC_INPUT_LIST);
        RECT rc{LVIR_BOUNDS, 0, 0, 0};
        ASSERT_TRUE(SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(page.Rows() - 1),
                                 reinterpret_cast<LPARAM>(&rc)));
        RECT client{};
        GetClientRect(list, &client);
        ASSERT_LT(rc.bottom + 4, client.bottom);
        ClickForTesting(list, 140, rc.bottom + 4);
    }

    CPageResourcesScope m_resources;
    ComPtr<CFakeControl> m_pControl;
};

TEST_F(PageTest, ActivationFillsTheListAndLoadsRowZero)
{
    AddShortFormatInput();
    CShownPage page(Object());
    ASSERT_EQ(4, page.Rows());
    EXPECT_EQ(L"None", page.Cell(3, 1));  // never read beyond the block
    EXPECT_EQ(L"Input0", page.Cell(0, 0));
    EXPECT_EQ(L"640x480x32 @ 30.00 fps, 0.00 kbps", page.Cell(0, 1));
    // A negative (top-down) height is shown as stored; an average time of 0 is 0.00 fps.
    EXPECT_EQ(L"320x-240x16 @ 0.00 fps, 1234.57 kbps", page.Cell(1, 1));
    EXPECT_EQ(L"None", page.Cell(2, 1));  // not connected
    EXPECT_EQ(INDEXTOSTATEIMAGEMASK(2) | LVIS_SELECTED | LVIS_FOCUSED, page.State(0));
    EXPECT_EQ(INDEXTOSTATEIMAGEMASK(1), page.State(1));
    EXPECT_EQ(1000, page.Position(IDC_SCALING_X_SLIDER));
    EXPECT_EQ(1000, page.Position(IDC_ALPHA_SLIDER));
    EXPECT_EQ(L"X = 1.000", page.Text(IDC_SCALING_X_LABEL));
    EXPECT_EQ(L"Z = 0.000", page.Text(IDC_TRANSLATION_Z_LABEL));
    EXPECT_EQ(L"A = 1.000", page.Text(IDC_ALPHA_LABEL));
    // Ranges as the page sets them.
    const std::pair<int, std::pair<int, int>> ranges[] = {{IDC_SCALING_X_SLIDER, {-2000, 2000}},
                                                          {IDC_SCALING_Y_SLIDER, {-2000, 2000}},
                                                          {IDC_ROTATION_X_SLIDER, {-6283, 6283}},
                                                          {IDC_ROTATION_Z_SLIDER, {-6283, 6283}},
                                                          {IDC_TRANSLATION_X_SLIDER, {-1000, 1000}},
                                                          {IDC_TRANSLATION_Z_SLIDER, {0, 10000}},
                                                          {IDC_ALPHA_SLIDER, {0, 1000}}};
    for (const auto& [id, range] : ranges) {
        EXPECT_EQ(range.first, SendMessageW(page.Item(id), TBM_GETRANGEMIN, 0, 0)) << id;
        EXPECT_EQ(range.second, SendMessageW(page.Item(id), TBM_GETRANGEMAX, 0, 0)) << id;
    }
    // Filling the list checks row 0's and row 2's boxes, which the page passes on as it reads them.
    EXPECT_THAT(m_pControl->TakeCalls(), ElementsAre("SetInputVisible(0, 1)", "SetInputVisible(2, 1)"));

    // Selecting another row by mouse loads its values, reading them as stored.
    ClickRow(page, 1);
    EXPECT_EQ(LVIS_SELECTED | LVIS_FOCUSED, page.State(1) & (LVIS_SELECTED | LVIS_FOCUSED));
    EXPECT_EQ(0u, page.State(0) & LVIS_SELECTED);
    EXPECT_EQ(500, page.Position(IDC_SCALING_X_SLIDER));
    EXPECT_EQ(250, page.Position(IDC_TRANSLATION_Z_SLIDER));
    EXPECT_EQ(L"Y = -0.500", page.Text(IDC_TRANSLATION_Y_LABEL));
    EXPECT_EQ(L"A = 0.750", page.Text(IDC_ALPHA_LABEL));
    EXPECT_EQ(BST_CHECKED, SendMessageW(page.Item(IDC_DEPTH_CHECK), BM_GETCHECK, 0, 0));
    EXPECT_THAT(m_pControl->TakeCalls(), IsEmpty());
}

// Every slider's range and every label's format, from the published table written out here, and
// where each value is placed: scaled, rounded to single precision, then truncated.
TEST_F(PageTest, EverySliderHasItsRangeAndEveryLabelItsFormat)
{
    m_pControl->inputs[1] = {
        L"Input1", TRUE, {0.7f, -1.25f}, {-1.5f, -0.2f, 6.283f}, {0.25f, -0.5f, 2.49f}, 0.7f, FALSE, {}};
    CShownPage page(Object());
    ClickRow(page, 1);
    const struct {
        int nSlider;
        int nLabel;
        int nMin, nMax;
        int nPosition;
        const wchar_t* label;
    } controls[] = {
        {IDC_SCALING_X_SLIDER, IDC_SCALING_X_LABEL, -2000, 2000, 700, L"X = 0.700"},  // 700, not 699
        {IDC_SCALING_Y_SLIDER, IDC_SCALING_Y_LABEL, -2000, 2000, -1250, L"Y = -1.250"},
        {IDC_ROTATION_X_SLIDER, IDC_ROTATION_X_LABEL, -6283, 6283, -1500, L"X = -1.500"},
        {IDC_ROTATION_Y_SLIDER, IDC_ROTATION_Y_LABEL, -6283, 6283, -200, L"Y = -0.200"},
        {IDC_ROTATION_Z_SLIDER, IDC_ROTATION_Z_LABEL, -6283, 6283, 6283, L"Z = 6.283"},
        {IDC_TRANSLATION_X_SLIDER, IDC_TRANSLATION_X_LABEL, -1000, 1000, 250, L"X = 0.250"},
        {IDC_TRANSLATION_Y_SLIDER, IDC_TRANSLATION_Y_LABEL, -1000, 1000, -500, L"Y = -0.500"},
        {IDC_TRANSLATION_Z_SLIDER, IDC_TRANSLATION_Z_LABEL, 0, 10000, 249, L"Z = 2.490"},
        {IDC_ALPHA_SLIDER, IDC_ALPHA_LABEL, 0, 1000, 700, L"A = 0.700"},  // 0.7f * 1000 is 699.99...
    };
    for (const auto& c : controls) {
        EXPECT_EQ(c.nMin, SendMessageW(page.Item(c.nSlider), TBM_GETRANGEMIN, 0, 0)) << c.nSlider;
        EXPECT_EQ(c.nMax, SendMessageW(page.Item(c.nSlider), TBM_GETRANGEMAX, 0, 0)) << c.nSlider;
        EXPECT_EQ(c.nPosition, page.Position(c.nSlider)) << c.nSlider;
        EXPECT_EQ(c.label, page.Text(c.nLabel)) << c.nSlider;
    }
    // Each range's ends are reachable and go no further.
    for (const auto& c : controls) {
        const HWND slider = page.Item(c.nSlider);
        SendMessageW(slider, TBM_SETPOS, TRUE, c.nMax + 1);
        EXPECT_EQ(c.nMax, SendMessageW(slider, TBM_GETPOS, 0, 0)) << c.nSlider;
        SendMessageW(slider, TBM_SETPOS, TRUE, c.nMin - 1);
        EXPECT_EQ(c.nMin, SendMessageW(slider, TBM_GETPOS, 0, 0)) << c.nSlider;
    }
}

// The last row is an input like any other: selecting it loads its values and edits go to it.
TEST_F(PageTest, TheLastRowLoadsItsValuesAndTakesItsEdits)
{
    m_pControl->inputs[2].alpha = 0.25f;
    m_pControl->inputs[2].depth = TRUE;
    CShownPage page(Object());
    ClickRow(page, 2);
    EXPECT_EQ(250, page.Position(IDC_ALPHA_SLIDER));
    EXPECT_EQ(L"A = 0.250", page.Text(IDC_ALPHA_LABEL));
    EXPECT_EQ(BST_CHECKED, SendMessageW(page.Item(IDC_DEPTH_CHECK), BM_GETCHECK, 0, 0));
    m_pControl->TakeCalls();
    KeyForTesting(page.Item(IDC_ALPHA_SLIDER), VK_RIGHT);
    ClickForTesting(page.Item(IDC_DEPTH_CHECK), 5, 5);
    EXPECT_THAT(m_pControl->TakeCalls(), ElementsAre("SetAlpha(2, 0.2510)", "SetDepthTest(2, 0)"));
}

// A colour chosen is shown at once: the swatch is repainted, reading the new colour, with no
// other cause to paint it.
TEST_F(PageTest, AChosenColourRepaintsTheSwatch)
{
    CShownPage page(Object());
    PumpUiEvents();
    AnswerNextColorDialogForTesting(true, RGB(40, 50, 60), -1, 0);
    SendMessageW(page.Dialog(), WM_COMMAND, MAKEWPARAM(IDC_BACKGROUND_SWATCH, STN_CLICKED), 0);
    ASSERT_EQ(RGB(40, 50, 60), m_pControl->crBackground);
    m_pControl->nBackgroundReads = 0;
    PumpUiEvents();
    EXPECT_GE(m_pControl->nBackgroundReads, 1) << "the swatch was not repainted";
    PumpUiEvents();
    m_pControl->nBackgroundReads = 0;
    PumpUiEvents();
    EXPECT_EQ(0, m_pControl->nBackgroundReads);  // nothing else repaints it meanwhile
}

TEST_F(PageTest, ValuesReadAreTruncatedAndOutOfRangeValuesStopAtTheEnd)
{
    m_pControl->inputs[0].scale[0] = -0.0015f;
    m_pControl->inputs[0].scale[1] = 3.0f;
    m_pControl->inputs[0].rotate[0] = 1e30f;  // beyond any position
    m_pControl->inputs[0].translate[2] = std::numeric_limits<float>::quiet_NaN();
    CShownPage page(Object());
    EXPECT_EQ(-1, page.Position(IDC_SCALING_X_SLIDER));
    EXPECT_EQ(L"X = -0.002", page.Text(IDC_SCALING_X_LABEL));
    EXPECT_EQ(2000, page.Position(IDC_SCALING_Y_SLIDER));
    EXPECT_EQ(L"Y = 3.000", page.Text(IDC_SCALING_Y_LABEL));
    EXPECT_EQ(6283, page.Position(IDC_ROTATION_X_SLIDER));
    EXPECT_EQ(0, page.Position(IDC_TRANSLATION_Z_SLIDER));
    m_pControl->TakeCalls();
    // The next movement of either scaling slider sends both components within the range.
    KeyForTesting(page.Item(IDC_SCALING_X_SLIDER), VK_RIGHT);
    EXPECT_THAT(m_pControl->TakeCalls(), ElementsAre("SetScaling(0, 0.0000, 2.0000)"));
    EXPECT_EQ(L"X = 0.000", page.Text(IDC_SCALING_X_LABEL));
    EXPECT_EQ(L"Y = 2.000", page.Text(IDC_SCALING_Y_LABEL));
}

TEST_F(PageTest, KeyboardStepsSendTheMappedValuesOfTheWholeGroup)
{
    m_pControl->inputs[0].translate[2] = 2.49f;  // position 249
    m_pControl->inputs[0].rotate[2] = 6.282f;
    CShownPage page(Object());
    m_pControl->TakeCalls();
    KeyForTesting(page.Item(IDC_TRANSLATION_Z_SLIDER), VK_RIGHT);
    EXPECT_EQ(250, page.Position(IDC_TRANSLATION_Z_SLIDER));
    KeyForTesting(page.Item(IDC_ROTATION_Z_SLIDER), VK_RIGHT);
    KeyForTesting(page.Item(IDC_ALPHA_SLIDER), VK_PRIOR);  // a page step: a fifth of the range
    EXPECT_THAT(m_pControl->TakeCalls(),
                ElementsAre("SetTranslation(0, 0.0000, 0.0000, 2.5000)",
                            "SetRotation(0, 0.0000, 0.0000, 6.2830)", "SetAlpha(0, 0.8000)"));
    EXPECT_EQ(L"Z = 2.500", page.Text(IDC_TRANSLATION_Z_LABEL));
    EXPECT_EQ(L"Z = 6.283", page.Text(IDC_ROTATION_Z_LABEL));
    EXPECT_EQ(L"A = 0.800", page.Text(IDC_ALPHA_LABEL));
}

TEST_F(PageTest, ADragMakesOneSetterCallPerNotification)
{
    CShownPage page(Object());
    m_pControl->TakeCalls();
    const HWND slider = page.Item(IDC_ALPHA_SLIDER);
    RECT rc{};
    GetClientRect(slider, &rc);
    // From the handle at the right end (alpha 1.0) towards the left, in 12 moves.
    DragForTesting(slider, POINT{rc.right - 6, rc.bottom / 2}, POINT{rc.right / 3, rc.bottom / 2}, 12);
    const std::vector<std::string> calls = m_pControl->TakeCalls();
    ASSERT_GE(calls.size(), 12u);  // one per move, then the end of the drag's two
    // Each move sends its own, new value; the release repeats the last one twice.
    for (std::size_t i = 1; i + 2 < calls.size(); ++i) EXPECT_LT(calls[i], calls[i - 1]) << i;
    const std::string last =
        "SetAlpha(0, " + std::to_string(page.Position(IDC_ALPHA_SLIDER) / 1000.0).substr(0, 6) + ")";
    EXPECT_EQ(last, calls.back());
    EXPECT_EQ(calls[calls.size() - 2], calls.back());
    EXPECT_EQ(calls[calls.size() - 3], calls.back());
}

TEST_F(PageTest, CheckBoxesSetVisibilityOnEveryRowIncludingTheSelectedOne)
{
    CShownPage page(Object());
    m_pControl->TakeCalls();
    ClickCheckBox(page, 1);  // not selected: checks it
    ClickCheckBox(page, 1);
    ClickCheckBox(page, 0);  // row 0, selected right after activation
    EXPECT_THAT(m_pControl->TakeCalls(),
                ElementsAre("SetInputVisible(1, 1)", "SetInputVisible(1, 0)", "SetInputVisible(0, 0)"));
    EXPECT_EQ(INDEXTOSTATEIMAGEMASK(1), page.State(0) & LVIS_STATEIMAGEMASK);
    EXPECT_NE(0u, page.State(0) & LVIS_SELECTED);  // the box does not move the selection
    // The space bar toggles the focused row's box.
    KeyForTesting(page.Item(IDC_INPUT_LIST), VK_SPACE);
    EXPECT_THAT(m_pControl->TakeCalls(), ElementsAre("SetInputVisible(0, 1)"));
}

TEST_F(PageTest, WithNoRowSelectedEditsAreNotSentAndLabelsKeepTheirTexts)
{
    CShownPage page(Object());
    KeyForTesting(page.Item(IDC_ALPHA_SLIDER), VK_LEFT);
    m_pControl->TakeCalls();
    ClickBelowRows(page);
    EXPECT_EQ(0u, page.State(0) & LVIS_SELECTED);
    KeyForTesting(page.Item(IDC_ALPHA_SLIDER), VK_LEFT);
    KeyForTesting(page.Item(IDC_SCALING_X_SLIDER), VK_LEFT);
    ClickForTesting(page.Item(IDC_DEPTH_CHECK), 5, 5);
    EXPECT_THAT(m_pControl->TakeCalls(), IsEmpty());
    EXPECT_EQ(L"A = 0.999", page.Text(IDC_ALPHA_LABEL));
    EXPECT_EQ(L"X = 1.000", page.Text(IDC_SCALING_X_LABEL));
    // With a row selected again, the depth box is sent.
    ClickRow(page, 0);
    ClickForTesting(page.Item(IDC_DEPTH_CHECK), 5, 5);
    EXPECT_THAT(m_pControl->TakeCalls(), ElementsAre("SetDepthTest(0, 1)"));
}

TEST_F(PageTest, WithNoInputsTheControlsStayAsTheTemplateHasThem)
{
    m_pControl->inputs.clear();
    CShownPage page(Object());
    EXPECT_EQ(0, page.Rows());
    for (const int id :
         {IDC_SCALING_X_SLIDER, IDC_ROTATION_Y_SLIDER, IDC_TRANSLATION_Z_SLIDER, IDC_ALPHA_SLIDER})
        EXPECT_EQ(0, page.Position(id)) << id;
    EXPECT_EQ(L"X = ", page.Text(IDC_SCALING_X_LABEL));
    EXPECT_EQ(L"Z = 100.000", page.Text(IDC_TRANSLATION_Z_LABEL));
    EXPECT_EQ(L"A = ", page.Text(IDC_ALPHA_LABEL));
    KeyForTesting(page.Item(IDC_ALPHA_SLIDER), VK_RIGHT);
    ClickForTesting(page.Item(IDC_DEPTH_CHECK), 5, 5);
    EXPECT_THAT(m_pControl->TakeCalls(), IsEmpty());
    // The swatch still works: the background belongs to the whole filter.
    AnswerNextColorDialogForTesting(true, RGB(1, 2, 3), -1, 0);
    ClickForTesting(page.Item(IDC_BACKGROUND_SWATCH), 10, 10);
    EXPECT_THAT(m_pControl->TakeCalls(), ElementsAre("SetBackgroundColor(0x030201)"));
}

TEST_F(PageTest, ARowThatNoLongerNamesAnInputLeavesTheControlsAsTheyAre)
{
    CShownPage page(Object());
    ClickRow(page, 1);
    m_pControl->inputs.resize(1);  // the filter dropped inputs behind the page's back
    ClickRow(page, 2);
    EXPECT_EQ(500, page.Position(IDC_SCALING_X_SLIDER));
    EXPECT_EQ(L"A = 0.750", page.Text(IDC_ALPHA_LABEL));
}

TEST_F(PageTest, TheColourDialogStartsFromTheFilterAndKeepsCustomColoursAcrossPages)
{
    COrvalenProperties::CustomColors()[3] = 0;
    m_pControl->crBackground = RGB(200, 100, 50);
    {
        CShownPage page(Object());
        m_pControl->TakeCalls();
        AnswerNextColorDialogForTesting(false, RGB(9, 9, 9), 5, RGB(7, 7, 7));
        ClickForTesting(page.Item(IDC_BACKGROUND_SWATCH), 10, 10);
        EXPECT_THAT(m_pControl->TakeCalls(), IsEmpty());
        EXPECT_EQ(0u, COrvalenProperties::CustomColors()[5]);  // a cancelled dialog writes nothing back

        AnswerNextColorDialogForTesting(true, RGB(10, 20, 30), 3, RGB(1, 2, 3));
        ClickForTesting(page.Item(IDC_BACKGROUND_SWATCH), 10, 10);
        const ColorDialogSeenForTesting seen = LastColorDialogForTesting();
        EXPECT_EQ(RGB(200, 100, 50), seen.crInitial);
        EXPECT_TRUE(seen.bFullOpen);
        EXPECT_EQ(page.Dialog(), seen.hwndOwner);
        EXPECT_THAT(m_pControl->TakeCalls(), ElementsAre("SetBackgroundColor(0x1E140A)"));
        EXPECT_EQ(RGB(1, 2, 3), COrvalenProperties::CustomColors()[3]);
        PumpUiEvents();
        EXPECT_EQ(RGB(10, 20, 30), WindowPixelForTesting(page.Item(IDC_BACKGROUND_SWATCH), 10, 8));
    }
    CShownPage second(Object());
    AnswerNextColorDialogForTesting(false, 0, -1, 0);
    ClickForTesting(second.Item(IDC_BACKGROUND_SWATCH), 10, 10);
    EXPECT_EQ(RGB(1, 2, 3), LastColorDialogForTesting().crCustom[3]);
    EXPECT_EQ(RGB(10, 20, 30), LastColorDialogForTesting().crInitial);
}

TEST_F(PageTest, GdiObjectsReturnToTheirCountAfterActivationsAndColourChanges)
{
    const DWORD start = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    {
        CShownPage page(Object());
        for (int i = 0; i < 3; ++i) {
            for (COLORREF c : {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)}) {
                m_pControl->crBackground = c + static_cast<COLORREF>(i);
                InvalidateRect(page.Item(IDC_BACKGROUND_SWATCH), nullptr, FALSE);
                EXPECT_EQ(c + static_cast<COLORREF>(i),
                          WindowPixelForTesting(page.Item(IDC_BACKGROUND_SWATCH), 10, 8));
            }
            // While active: the dialog's font, the title and link fonts and the swatch's one brush.
            EXPECT_EQ(start + 4, GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS));
            ASSERT_EQ(S_OK, page.Page()->Deactivate());
            EXPECT_EQ(start, GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS));
            const RECT rc = page.Frame().GetPageRect();
            ASSERT_EQ(S_OK, page.Page()->Activate(page.Frame().GetPageParent(), &rc, TRUE));
            PumpUiEvents();
        }
    }
    EXPECT_EQ(start, GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS));
}

TEST_F(PageTest, HeaderFontsColoursAndTheHandCursorOfTheLink)
{
    CShownPage page(Object());
    EXPECT_EQ(FW_BOLD, WindowFontForTesting(page.Item(IDC_HEADER_TITLE)).nWeight);
    EXPECT_FALSE(WindowFontForTesting(page.Item(IDC_HEADER_TITLE)).bUnderline);
    EXPECT_TRUE(WindowFontForTesting(page.Item(IDC_HEADER_LINK)).bUnderline);
    EXPECT_EQ(FW_NORMAL, WindowFontForTesting(page.Item(IDC_HEADER_LINK)).nWeight);
    EXPECT_EQ(11, WindowFontForTesting(page.Item(IDC_HEADER_NOTICE)).nPixelHeight);

    const HWND statics[] = {page.Item(IDC_HEADER_LINK), page.Item(IDC_HEADER_TITLE),
                            page.Item(IDC_HEADER_NOTICE), page.Item(IDC_ALPHA_LABEL),
                            page.Item(IDC_BACKGROUND_SWATCH)};
    for (const HWND h : statics) {
        const HDC hdc = CreateCompatibleDC(nullptr);
        const LRESULT brush = SendMessageW(page.Dialog(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(hdc),
                                           reinterpret_cast<LPARAM>(h));
        const int id = GetDlgCtrlID(h);
        if (id == IDC_HEADER_LINK || id == IDC_HEADER_TITLE || id == IDC_HEADER_NOTICE) {
            EXPECT_EQ(reinterpret_cast<LRESULT>(GetStockObject(HOLLOW_BRUSH)), brush) << id;
            EXPECT_EQ(TRANSPARENT, GetBkMode(hdc)) << id;
            EXPECT_EQ(id == IDC_HEADER_LINK ? RGB(0, 0, 255) : GetSysColor(COLOR_BTNTEXT), GetTextColor(hdc))
                << id;
        } else if (id == IDC_BACKGROUND_SWATCH) {
            EXPECT_NE(0, brush);
        } else {
            EXPECT_EQ(0, brush) << id;
            EXPECT_EQ(OPAQUE, GetBkMode(hdc));
        }
        DeleteDC(hdc);
        EXPECT_EQ(id == IDC_HEADER_LINK ? IDC_HAND_ID : IDC_ARROW_ID, WindowCursorIdForTesting(h)) << id;
    }
}

TEST_F(PageTest, TheLinkOpensItsAddressAndMessagesGiveTheirResults)
{
    // The desktop's opener is a script that writes down the address it is given.
    char folder[] = "/tmp/orvalen-link-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string opener = std::string(folder) + "/opener";
    const std::string seen = std::string(folder) + "/seen";
    {
        std::ofstream script(opener);
        script << "#!/bin/sh\necho \"$1\" > '" << seen << ".tmp'\nmv '" << seen << ".tmp' '" << seen << "'\n";
    }
    ASSERT_EQ(0, chmod(opener.c_str(), 0700));
    SetShellOpenerForTesting(opener.c_str());
    auto address = [&] {
        for (int i = 0; i < 500 && !std::filesystem::exists(seen); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(seen);
        std::string line;
        std::getline(in, line);
        std::filesystem::remove(seen);
        return line;
    };

    CShownPage page(Object());
    const HWND dlg = page.Dialog();
    ClickForTesting(page.Item(IDC_HEADER_LINK), 5, 4);
    EXPECT_EQ("https://kestrin.example/orvalen", address());
    // The link: 1; the swatch and the depth box: 0; other commands and the rest of the table.
    EXPECT_EQ(1, SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDC_HEADER_LINK, STN_CLICKED), 0));
    EXPECT_EQ("https://kestrin.example/orvalen", address());
    AnswerNextColorDialogForTesting(false, 0, -1, 0);
    EXPECT_EQ(0, SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDC_BACKGROUND_SWATCH, STN_CLICKED), 0));
    EXPECT_EQ(0, SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDC_DEPTH_CHECK, BN_CLICKED), 0));
    EXPECT_EQ(1, SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(4321, 0), 0));
    EXPECT_EQ(1, SendMessageW(dlg, WM_HSCROLL, 0, 0));
    EXPECT_EQ(1, SendMessageW(dlg, WM_NOTIFY, 0, 0));
    EXPECT_EQ(0, SendMessageW(dlg, WM_USER + 77, 0, 0));
    EXPECT_EQ(L"kestrin.example/orvalen", page.Text(IDC_HEADER_LINK));
    SetShellOpenerForTesting(nullptr);
    std::filesystem::remove_all(folder);
}

TEST_F(PageTest, ConnectionResultsAndPageInfo)
{
    HRESULT hr = S_OK;
    ComPtr<IPropertyPage> page;
    ASSERT_EQ(S_OK, COrvalenProperties::CreateInstance(nullptr, &hr)
                        ->NonDelegatingQueryInterface(
                            IID_IPropertyPage, reinterpret_cast<void**>(page.ReleaseAndGetAddressOf())));
    IUnknown* none = nullptr;
    EXPECT_EQ(E_POINTER, page->SetObjects(1, &none));
    ComPtr<CFakeControl> other(new CFakeControl());  // NOLINT(cppcoreguidelines-owning-memory)
    IUnknown* plain = other->GetInnerUnknown();      // answers IOrvalenControl
    EXPECT_EQ(S_OK, page->SetObjects(1, &plain));
    EXPECT_EQ(S_OK, page->SetObjects(0, nullptr));
    EXPECT_EQ(E_UNEXPECTED, page->SetObjects(0, nullptr));  // nothing held
    ComPtr<IPropertyPageSite> noSite;
    IUnknown* notAMixer = page.Get();  // the page itself has no IOrvalenControl
    EXPECT_EQ(E_NOINTERFACE, page->SetObjects(1, &notAMixer));

    PROPPAGEINFO info{};
    ASSERT_EQ(S_OK, page->GetPageInfo(&info));
    EXPECT_STREQ(L"Orvalen", info.pszTitle);
    EXPECT_EQ(639, info.size.cx);  // 365 x 417 dialog units at base units 7 x 13
    EXPECT_EQ(678, info.size.cy);
    EXPECT_EQ(nullptr, info.pszHelpFile);
    EXPECT_EQ(nullptr, info.pszDocString);
    CoTaskMemFree(info.pszTitle);
    EXPECT_EQ(S_FALSE, page->IsPageDirty());
    EXPECT_EQ(E_NOTIMPL, page->Help(nullptr));
    EXPECT_EQ(E_NOTIMPL, page->TranslateAccelerator(nullptr));
}

}  // namespace
