#include "library/saved_levels.h"

#include "library/library_folders.h"
#include "library/library_io.h"

#include <cmath>

namespace Library
{
namespace
{
constexpr const char* inputKey = "input_gain";
constexpr const char* outputKey = "output_gain";
} // namespace

juce::File SavedLevels::file()
{
    return appDataFolder().getChildFile("io_settings.json");
}

void SavedLevels::load()
{
    const auto levelsFile = file();
    if (!levelsFile.existsAsFile())
        return;
    const auto parsed = readJsonFile(levelsFile);
    if (parsed.isVoid())
        return;
    saved = true;
    // A hand-edited "nan" would silence the rig and reach the host's automation: it reads 0 dB.
    const auto level = [&parsed](const char* key)
    {
        const auto value = jsonDouble(parsed.getProperty(key, 0.0));
        return std::isfinite(value) ? static_cast<float>(value) : 0.0f;
    };
    inputDb = level(inputKey);
    outputDb = level(outputKey);
}

bool SavedLevels::save(float newInputDb, float newOutputDb)
{
    auto* object = new juce::DynamicObject();
    const juce::var levels(object);
    object->setProperty(inputKey, newInputDb);
    object->setProperty(outputKey, newOutputDb);
    // Levels the file does not hold are not saved: the next start would not apply them.
    if (!writeJsonFile(file(), levels))
        return false;
    inputDb = newInputDb;
    outputDb = newOutputDb;
    saved = true;
    return true;
}
} // namespace Library
