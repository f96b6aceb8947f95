#include "library/read_preset_text.h"

namespace Library
{

juce::String readPresetText(const juce::File& file)
{
    if (!file.existsAsFile())
        return {};
    // Enciphered presets need the content reader that comes with the factory content; until it
    // is wired in here they read as empty, which every caller treats as an unreadable preset.
    if (file.getFileExtension().equalsIgnoreCase(".presetx"))
        return {};
    return file.loadFileAsString();
}

} // namespace Library
