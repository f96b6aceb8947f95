// Opening a link: the address reaches the browser as it stands, and nothing in it is run.
#include "library/launch_url.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#if JUCE_LINUX || JUCE_BSD
namespace
{
// An address a hostile update or service reply could carry: a shell would run the "$(...)".
TEST(LaunchUrl, AnAddressReachesTheOpenerAsOneArgumentAndNothingInItRuns)
{
    const auto folder = juce::File::createTempFile("launch");
    ASSERT_TRUE(folder.createDirectory());
    const juce::ScopeGuard removeFolder{[&] { folder.deleteRecursively(); }};
    const auto marker = folder.getChildFile("ran");
    const auto received = folder.getChildFile("received");
    // The stand-in browser writes the arguments it got, one per line, and puts the file in place
    // when it is whole.
    const auto opener = folder.getChildFile("opener");
    const auto script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                        received.getFullPathName() + ".part\"\nmv \"" + received.getFullPathName() +
                        ".part\" \"" + received.getFullPathName() + "\"\n";
    ASSERT_TRUE(opener.replaceWithText(script, false, false, "\n"));
    ASSERT_TRUE(opener.setExecutePermission(true));

    const juce::String address = "https://www.tone3000.com/$(touch${IFS}" + marker.getFullPathName() +
                                 ")\"`touch${IFS}" + marker.getFullPathName() + "`";
    ASSERT_TRUE(Library::openAddressWith(opener.getFullPathName(), address));
    // Safety net only: the opener ends at once.
    for (int i = 0; i < 600 && !received.existsAsFile(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(received.existsAsFile());
    EXPECT_EQ(received.loadFileAsString(), address + "\n");
    EXPECT_FALSE(marker.exists());
}
} // namespace
#endif
