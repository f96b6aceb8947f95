#include "library/launch_url.h"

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
    address.launchInDefaultBrowser();
}

void launchUrl(const juce::String& address)
{
    launchUrl(juce::URL::createWithoutParsing(address));
}

void setLaunchUrlHook(LaunchUrlHook hook)
{
    hookSlot() = std::move(hook);
}

} // namespace Library
