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

#if JUCE_LINUX || JUCE_BSD
// Starts `program` with the address as its one argument, through no shell, so that nothing in an
// address (a "$(...)" a server put there) is ever run. The finished openers are reaped at the next
// call. Returns false when the program could not be started. Message thread.
bool openAddressWith(const juce::String& program, const juce::String& address);
#endif

} // namespace Library
