// The panel that replaces the page when no web view can be made.
#include "editor/webview_missing_panel.h"
#include "library/launch_url.h"

#include <gtest/gtest.h>

namespace
{
// Each test gets a fresh panel, and gui is declared first so the GUI framework is set up before
// the panel is constructed.
class MissingPanelTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    WebViewMissingPanel panel;
};

TEST_F(MissingPanelTest, CardIsCentredAndCapped)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> card;
    };
    // The card is at most 620 by 400, keeps a 20 px margin and is centred. So 760 x 520 gives
    // (760-620)/2 = 70 and (520-400)/2 = 60, 601 x 401 shrinks to 561 x 361 at 20, and 30 x 20
    // leaves an empty card at the centre.
    const Case cases[] = {
        {760, 520, {70, 60, 620, 400}},
        {1200, 900, {290, 250, 620, 400}},
        {601, 401, {20, 20, 561, 361}},
        {30, 20, {15, 10, 0, 0}},
    };
    for (const auto& c : cases)
    {
        panel.setSize(c.width, c.height);
        EXPECT_EQ(panel.getCardBounds(), c.card) << c.width << " x " << c.height;
    }
}

TEST_F(MissingPanelTest, LaysOutTheTextAndButtonsInsideTheCard)
{
    panel.setSize(760, 520);
    // Inner area: x 104..656 (552 wide), y 90..430; 26 px brand line first.
    EXPECT_EQ(panel.getTitle().getBounds(), juce::Rectangle<int>(104, 116, 552, 38));
    // The body starts 14 px below the title (116 + 38 + 14 = 168) and ends exactly where the link
    // begins (168 + 178 = 346).
    EXPECT_EQ(panel.getBody().getBounds(), juce::Rectangle<int>(104, 168, 552, 178));
    EXPECT_EQ(panel.getLink().getBounds(), juce::Rectangle<int>(104, 346, 552, 26));
    // The buttons sit 14 px below the link (346 + 26 + 14 = 386) and 12 px apart (104 + 190 + 12 =
    // 306).
    EXPECT_EQ(panel.getOpenButton().getBounds(), juce::Rectangle<int>(104, 386, 190, 36));
    EXPECT_EQ(panel.getCopyButton().getBounds(), juce::Rectangle<int>(306, 386, 190, 36));

    EXPECT_EQ(panel.getTitle().getText(), "Microsoft Edge WebView2 Runtime required");
    EXPECT_TRUE(
        panel.getBody().getText().startsWith("Zefrig draws its interface with Microsoft Edge WebView2"));
    EXPECT_TRUE(
        panel.getBody().getText().contains("\n\nInstall the free WebView2 Runtime (choose the \"Evergreen"));
    EXPECT_EQ(panel.getLink().getText(), WebViewMissingPanel::downloadPageAddress);
    EXPECT_EQ(panel.getOpenButton().getButtonText(), "Open download page");
    EXPECT_EQ(panel.getCopyButton().getButtonText(), "Copy link");
}

TEST_F(MissingPanelTest, ButtonsOpenAndCopyTheAddress)
{
    std::vector<juce::String> opened;
    // The hook records each address handed to the launch, and it is cleared straight after so it
    // never outlives opened.
    Library::setLaunchUrlHook([&](const juce::String& url) { opened.push_back(url); });
    panel.openDownloadPage();
    Library::setLaunchUrlHook(nullptr);
    EXPECT_EQ(opened, std::vector<juce::String>{WebViewMissingPanel::downloadPageAddress});

    panel.copyDownloadLink();
    EXPECT_EQ(panel.getCopyButton().getButtonText(), "Copied");
    // A second copy leaves the label at Copied.
    panel.copyDownloadLink();
    EXPECT_EQ(panel.getCopyButton().getButtonText(), "Copied");
    // The label checks run before this skip, so they hold even without a display; only the
    // clipboard check needs one.
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        GTEST_SKIP() << "no display: the clipboard is not checked";
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), WebViewMissingPanel::downloadPageAddress);
}
} // namespace
