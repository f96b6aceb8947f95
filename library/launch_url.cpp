#include "library/launch_url.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace Library
{

namespace
{
LaunchUrlHook& hookSlot()
{
    static LaunchUrlHook hook;
    return hook;
}
} // namespace

void launchUrl(const juce::URL& address)
{
    if (const auto& hook = hookSlot())
    {
        hook(address.toString(true));
        return;
    }
#if JUCE_LINUX || JUCE_BSD
    // The framework hands the address to a shell command line there, inside double quotes.
    (void)openAddressWith("xdg-open", address.toString(true));
#else
    address.launchInDefaultBrowser();
#endif
}

#if JUCE_LINUX || JUCE_BSD
bool openAddressWith(const juce::String& program, const juce::String& address)
{
    static std::mutex guard;
    static std::vector<std::unique_ptr<juce::ChildProcess>> openers;
    const std::lock_guard lock(guard);
    // Asking whether one still runs reaps it once it has ended.
    openers.erase(std::remove_if(openers.begin(), openers.end(),
                                 [](const auto& opener) { return !opener->isRunning(); }),
                  openers.end());
    auto opener = std::make_unique<juce::ChildProcess>();
    if (!opener->start(juce::StringArray{program, address}, 0))
        return false;
    openers.push_back(std::move(opener));
    return true;
}
#endif

void launchUrl(const juce::String& address)
{
    launchUrl(juce::URL::createWithoutParsing(address));
}

void setLaunchUrlHook(LaunchUrlHook hook)
{
    hookSlot() = std::move(hook);
}

} // namespace Library
