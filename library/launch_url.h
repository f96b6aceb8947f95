#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Opening an address in the player's default browser. Everything that opens a link goes through
// launchUrl, so tests can take the address and play the browser's part.
namespace Library
{

using LaunchUrlHook = std::function<void(const juce::String& address)>;

// Message thread. Opens the address in the default browser, or hands it to the hook when one is set.
void launchUrl(const juce::URL& address);
// The same for an address text, taken as it stands.
void launchUrl(const juce::String& address);

// Message thread. Replaces the hook (an empty hook opens the real browser again).
void setLaunchUrlHook(LaunchUrlHook hook);

} // namespace Library
