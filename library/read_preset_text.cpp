#include "library/read_preset_text.h"

#include "engine/content_reader.h"
#include "engine/regular_file.h"

namespace Library
{
namespace
{
// Presets are a few kilobytes; anything this large is not one.
constexpr juce::int64 maxPresetBytes = 16 * 1024 * 1024;
} // namespace

juce::String readPresetText(const juce::File& file)
{
    if (!file.existsAsFile())
        return {};
    if (file.getFileExtension().equalsIgnoreCase(".presetx"))
    {
        const auto text = ContentReader::current()->readPlainText(file);
        return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
    }
    return RegularFile::readText(file, maxPresetBytes);
}

} // namespace Library
