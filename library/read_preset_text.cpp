#include "library/read_preset_text.h"

#include "engine/content_reader.h"

namespace Library
{

juce::String readPresetText(const juce::File& file)
{
    if (!file.existsAsFile())
        return {};
    if (file.getFileExtension().equalsIgnoreCase(".presetx"))
    {
        const auto text = ContentReader::current()->readPlainText(file);
        return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
    }
    return file.loadFileAsString();
}

} // namespace Library
