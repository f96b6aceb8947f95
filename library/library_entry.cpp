/*
 * Converts LibraryEntry to and from the JSON object the library files keep. toJson writes kinds as
 * words and leaves out review, gainPct, gainGroup and lastUsed while they hold their unset values.
 * fromJson treats every key as optional, so an omitted key restores the field's default.
 */
#include "library/library_entry.h"

#include "library/library_io.h"

namespace Library
{
namespace
{
juce::var toJsonArray(const juce::StringArray& strings)
{
    juce::Array<juce::var> array;
    for (const auto& text : strings)
        array.add(text);
    return array;
}

// Anything but an array, a missing key included, gives an empty list; each element keeps its text
// form.
juce::StringArray fromJsonArray(const juce::var& value)
{
    juce::StringArray strings;
    if (const auto* array = value.getArray())
        for (const auto& element : *array)
            strings.add(element.toString());
    return strings;
}
} // namespace

// Any other number, out-of-range ones included, is named "amp".
const char* LibraryEntry::typeName(int kind) noexcept
{
    switch (kind)
    {
    case cab:
        return "cab";
    case preset:
        return "preset";
    default:
        return "amp";
    }
}

juce::var LibraryEntry::toJson() const
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("name", name);
    object->setProperty("filePath", filePath);
    object->setProperty("type", typeName(type));
    // Any modelType but 1 is written "AmpOnly", and any source but 0 is written "user".
    object->setProperty("modelType", modelType == 1 ? "FullRange" : "AmpOnly");
    object->setProperty("source", source == 0 ? "factory" : "user");
    object->setProperty("author", author);
    object->setProperty("category", category);
    object->setProperty("favorite", favorite);
    if (review.isNotEmpty())
        object->setProperty("review", review);
    object->setProperty("fileHash", fileHash);
    if (gainPct >= 0)
        object->setProperty("gainPct", gainPct);
    if (gainGroup.isNotEmpty())
        object->setProperty("gainGroup", gainGroup);
    if (lastUsed > 0)
        object->setProperty("lastUsed", juce::Time(lastUsed).toISO8601(true));
    object->setProperty("tags", toJsonArray(tags));
    object->setProperty("matchedCabs", toJsonArray(matchedCabs));
    return juce::var(object.release());
}

juce::String LibraryEntry::listName() const
{
    if (name.trim().isNotEmpty())
        return name;
    auto stem = juce::File(filePath).getFileNameWithoutExtension();
    // A stem such as "Lead.preset" (from "Lead.preset.json") loses its last seven characters and
    // shows as "Lead".
    return stem.endsWithIgnoreCase(".preset") ? stem.dropLastCharacters(7) : stem;
}

LibraryEntry LibraryEntry::fromJson(const juce::var& json, const juce::File& fallbackFile)
{
    LibraryEntry entry;
    entry.name = json.getProperty("name", {}).toString();
    entry.filePath = json.getProperty("filePath", {}).toString();
    entry.author = json.getProperty("author", {}).toString();
    entry.category = json.getProperty("category", {}).toString();
    entry.review = json.getProperty("review", {}).toString();
    entry.fileHash = json.getProperty("fileHash", {}).toString();
    entry.gainGroup = json.getProperty("gainGroup", {}).toString();

    const auto type = json.getProperty("type", {}).toString();
    // Matched ignoring case; any other or missing text gives amp, the same default typeName uses.
    entry.type = type.equalsIgnoreCase("cab") ? cab : type.equalsIgnoreCase("preset") ? preset : amp;

    const auto modelType = json.getProperty("modelType", {}).toString();
    entry.modelType =
        modelType.equalsIgnoreCase("FullRange") || modelType.equalsIgnoreCase("full-range") ? 1 : 0;

    // Only "factory" gives 0, so a missing source reads as user.
    entry.source = json.getProperty("source", {}).toString().equalsIgnoreCase("factory") ? 0 : 1;
    entry.favorite = static_cast<bool>(json.getProperty("favorite", false));

    const auto* object = json.getDynamicObject();
    // Checked on the object itself, so a missing key keeps -1 rather than a converted empty value.
    if (object != nullptr && object->hasProperty("gainPct"))
        entry.gainPct = jsonInt(object->getProperty("gainPct"));

    const auto lastUsed = json.getProperty("lastUsed", {}).toString();
    // An absent lastUsed keeps 0, meaning never loaded.
    if (lastUsed.isNotEmpty())
        entry.lastUsed = juce::Time::fromISO8601(lastUsed).toMilliseconds();

    entry.tags = fromJsonArray(json.getProperty("tags", {}));
    entry.matchedCabs = fromJsonArray(json.getProperty("matchedCabs", {}));

    // The fallback is used only if it exists as a file at the time of reading.
    if (entry.filePath.isEmpty() && fallbackFile.existsAsFile())
        entry.filePath = fallbackFile.getFullPathName();
    return entry;
}

} // namespace Library
