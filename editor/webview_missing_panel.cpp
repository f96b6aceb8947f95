/*
 * Builds the panel shown when the web view cannot start: three labels carry the title, the
 * explanation and the download address, and two buttons open or copy that address. resized lays
 * everything out inside a centred card and stores the card's bounds, which paint then uses to draw
 * the background, the card and the brand line. The card is empty until the first resized, so paint
 * draws no card before then.
 */
#include "editor/webview_missing_panel.h"

#include "library/launch_url.h"

namespace
{
// Only paint uses these four colours; the label colours are set inline in the constructor.
const juce::Colour backgroundColour{0xff0c0c0e};
const juce::Colour cardOutlineColour{0xff26262c};
const juce::Colour cardFillColour{0xff18181c};
const juce::Colour brandColour{0xff8a7440};

constexpr const char* explanation =
    "Zefrig draws its interface with Microsoft Edge WebView2, and it is either missing on this system or "
    "unable to start.\n\nInstall the free WebView2 Runtime (choose the \"Evergreen Bootstrapper\"), then "
    "restart Zefrig. Your profiles, presets and settings are untouched.\n\nNote: WebView2 requires Windows "
    "10 or newer. If Microsoft Edge was removed from this machine by a system \"optimizer\", reinstalling "
    "the runtime is the fix.";

void setUpLabel(juce::Label& label, const juce::String& text, juce::Font font, juce::Colour colour,
                juce::Justification justification)
{
    // dontSendNotification, so no label listener fires while the panel is being built.
    label.setText(text, juce::dontSendNotification);
    label.setFont(font);
    label.setColour(juce::Label::textColourId, colour);
    label.setJustificationType(justification);
}

// Takes up to `height` from the top of the area, never more than is left.
juce::Rectangle<int> takeTop(juce::Rectangle<int>& area, int height)
{
    // The clamp makes a negative request take nothing and an oversized one take only what remains.
    return area.removeFromTop(juce::jlimit(0, area.getHeight(), height));
}
} // namespace

WebViewMissingPanel::WebViewMissingPanel()
{
    setUpLabel(title, "Microsoft Edge WebView2 Runtime required", juce::Font(26.0f, juce::Font::bold),
               juce::Colour(0xfff0d28a), juce::Justification::centred);
    setUpLabel(body, explanation, juce::Font(16.0f), juce::Colour(0xffbdbab4), juce::Justification::topLeft);
    setUpLabel(link, downloadPageAddress, juce::Font(15.0f), juce::Colour(0xffd9b45c),
               juce::Justification::centred);

    openButton.onClick = [this] { openDownloadPage(); };
    copyButton.onClick = [this] { copyDownloadLink(); };

    for (auto* child :
         std::initializer_list<juce::Component*>{&title, &body, &link, &openButton, &copyButton})
        addAndMakeVisible(child);
}

void WebViewMissingPanel::openDownloadPage()
{
    Library::launchUrl(juce::String(downloadPageAddress));
}

void WebViewMissingPanel::copyDownloadLink()
{
    juce::SystemClipboard::copyTextToClipboard(downloadPageAddress);
    // Nothing here sets the text back.
    copyButton.setButtonText("Copied");
}

void WebViewMissingPanel::resized()
{
    const auto bounds = getLocalBounds();
    // The card keeps a 40 px margin, is at most 620 wide, and is never negative: 800 gives 620,
    // 300 gives 260, 30 gives 0.
    const int cardWidth = std::max(0, std::min(bounds.getWidth() - 40, 620));
    const int cardHeight = std::max(0, std::min(bounds.getHeight() - 40, 400));
    // Centred: in an 800 by 600 panel a 620 by 400 card starts at (90, 100).
    card = {(bounds.getWidth() - cardWidth) / 2, (bounds.getHeight() - cardHeight) / 2, cardWidth,
            cardHeight};

    auto inner = card.reduced(34, 30);
    takeTop(inner, 26); // the painted brand line
    title.setBounds(takeTop(inner, 38));
    takeTop(inner, 14);
    // The body takes all but 84 px. The link, the gap and the buttons below it use 76 of those.
    // With a 400 px card, inner is 340, 78 is already taken, and the body gets 178.
    body.setBounds(takeTop(inner, inner.getHeight() - 84));
    link.setBounds(takeTop(inner, 26));
    takeTop(inner, 14);
    auto buttons = takeTop(inner, 36);
    // Two buttons split the row around a 12 px gap, each capped at 190. A 620 px card leaves 552,
    // so (552 - 12) / 2 = 270, capped to 190.
    const int buttonWidth = std::min((buttons.getWidth() - 12) / 2, 190);
    openButton.setBounds(buttons.getX(), buttons.getY(), buttonWidth, buttons.getHeight());
    copyButton.setBounds(buttons.getX() + buttonWidth + 12, buttons.getY(), buttonWidth, buttons.getHeight());
}

void WebViewMissingPanel::paint(juce::Graphics& g)
{
    g.fillAll(backgroundColour);
    g.setColour(cardOutlineColour);
    g.drawRect(card, 1);
    g.setColour(cardFillColour);
    g.fillRect(card.reduced(1));
    g.setColour(brandColour);
    g.setFont(13.0f);
    // The brand text goes in the card's top 34 px, the band resized leaves free above the title.
    g.drawText("Zefrig", card.withHeight(34), juce::Justification::centred, false);
}
