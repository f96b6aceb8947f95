/*
 * Reads a whole file into memory only after std::filesystem reports a regular file no larger than
 * maxBytes, then reads exactly that many bytes through a juce::FileInputStream. readText calls
 * read and decodes the bytes as UTF-8, returning an empty string on any failure.
 */
#include "engine/regular_file.h"

#include <filesystem>

namespace RegularFile
{
std::optional<juce::MemoryBlock> read(const juce::File& file, juce::int64 maxBytes)
{
    std::error_code error;
    const std::filesystem::path path(file.getFullPathName().toStdString());
    if (!std::filesystem::is_regular_file(path, error) || error)
        return std::nullopt;
    const auto size = std::filesystem::file_size(path, error);
    // A negative maxBytes counts as 0, so only empty files pass: with maxBytes -5, a 1-byte file
    // gives nullopt.
    if (error || size > static_cast<std::uintmax_t>(std::max<juce::int64>(0, maxBytes)))
        return std::nullopt;
    juce::FileInputStream stream(file);
    if (!stream.openedOk())
        return std::nullopt;
    juce::MemoryBlock bytes;
    // The file may have changed since; what is read is never more than the size seen.
    if (static_cast<std::uintmax_t>(stream.readIntoMemoryBlock(bytes, static_cast<juce::int64>(size))) !=
        size)
        return std::nullopt;
    return bytes;
}

juce::String readText(const juce::File& file, juce::int64 maxBytes)
{
    const auto bytes = read(file, maxBytes);
    // A failed read and an empty file both give an empty string.
    if (!bytes)
        return {};
    return juce::String::fromUTF8(static_cast<const char*>(bytes->getData()),
                                  static_cast<int>(bytes->getSize()));
}
} // namespace RegularFile
