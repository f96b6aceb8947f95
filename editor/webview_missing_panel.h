#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Shown by the editor in place of the page when the web view cannot be created: explains the
// missing runtime and offers its download page. Message thread.
class WebViewMissingPanel final : public juce::Component
{
public:
    // The runtime's download page: shown, opened and copied by the panel.
    static constexpr const char* downloadPageAddress =
        "https://developer.microsoft.com/microsoft-edge/webview2/";

    WebViewMissingPanel();

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Opens the download page in the default browser.
    void openDownloadPage();
    // Copies the download page address to the clipboard; the button then reads "Copied".
    void copyDownloadLink();

    // For tests.
    [[nodiscard]] juce::Rectangle<int> getCardBounds() const noexcept { return card; }
    [[nodiscard]] const juce::TextButton& getCopyButton() const noexcept { return copyButton; }
    [[nodiscard]] const juce::TextButton& getOpenButton() const noexcept { return openButton; }
    [[nodiscard]] const juce::Label& getTitle() const noexcept { return title; }
    [[nodiscard]] const juce::Label& getBody() const noexcept { return body; }
    [[nodiscard]] const juce::Label& getLink() const noexcept { return link; }

private:
    juce::Label title;
    juce::Label body;
    juce::Label link;
    juce::TextButton openButton{"Open download page"};
    juce::TextButton copyButton{"Copy link"};
    juce::Rectangle<int> card;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WebViewMissingPanel)
};
