#pragma once

// Shared by the fuzz targets that drive the plug-in's readers: a message manager on the fuzzing
// thread (which then counts as the message thread), one processor for the whole run, and a scratch
// folder below HOME (tools/fuzz.sh gives every target a HOME of its own).
#include "processor/plugin_processor.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>

namespace fuzz
{
inline void ensureMessageManager()
{
    (void)juce::MessageManager::getInstance();
}

// Built on first use and never destroyed, so nothing it owns counts as leaked between inputs.
inline ZefPluginProcessor& sharedProcessor()
{
    static ZefPluginProcessor* processor = []
    {
        ensureMessageManager();
        return new ZefPluginProcessor();
    }();
    return *processor;
}

inline juce::File scratchFolder()
{
    const auto folder =
        juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("fuzz-scratch");
    (void)folder.createDirectory();
    return folder;
}

// The input as a file of the given name in the scratch folder.
inline juce::File inputFile(const juce::String& name, const std::uint8_t* data, std::size_t size)
{
    const auto file = scratchFolder().getChildFile(name);
    (void)file.replaceWithData(data, size);
    return file;
}
} // namespace fuzz
