#pragma once

#include <juce_core/juce_core.h>

// Where the system keeps its files. Failures to create a folder are ignored here: whoever then
// reads or writes below it sees the failure. Message thread (or any thread that only needs the
// paths); may block briefly on the file system.
namespace Library
{

// The settings root: "ZEFPlugin" in the user's application-data folder. Created on each call.
[[nodiscard]] juce::File appDataFolder();

// root/"Factory", created (with the root) on each call.
[[nodiscard]] juce::File factoryFolder();

// root/"User", created (with the root) on each call.
[[nodiscard]] juce::File userFolder();

} // namespace Library
