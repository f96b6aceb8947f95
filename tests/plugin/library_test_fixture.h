#pragma once

// A fresh settings root for each library test, and small file helpers.
#include "library/library_folders.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <chrono>
#include <filesystem>

namespace zef_test
{

// Gives the folder and every folder below it a modification time an hour ago, so that a change made
// now shows however fine or coarse the file system's clock is.
inline void ageFolders(const juce::File& folder)
{
    namespace fs = std::filesystem;
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const fs::path top(folder.getFullPathName().toStdString());
    std::error_code error;
    fs::last_write_time(top, past, error);
    for (const auto& item : fs::recursive_directory_iterator(top, error))
        if (item.is_directory())
            fs::last_write_time(item.path(), past, error);
}

class LibraryFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = Library::appDataFolder();
        ASSERT_TRUE(root.deleteRecursively());
        root = Library::appDataFolder();
    }

    void TearDown() override { root.deleteRecursively(); }

    // A file below the settings root, "/"-separated.
    [[nodiscard]] juce::File rootFile(const juce::String& relativePath) const
    {
        return root.getChildFile(relativePath);
    }

    static juce::File writeText(const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE(file.replaceWithText(text, false, false, nullptr));
        return file;
    }

    juce::File writeText(const juce::String& relativePath, const juce::String& text) const
    {
        return writeText(rootFile(relativePath), text);
    }

    [[nodiscard]] static juce::String readText(const juce::File& file) { return file.loadFileAsString(); }

    [[nodiscard]] static juce::var readJson(const juce::File& file)
    {
        return juce::JSON::parse(file.loadFileAsString());
    }

    juce::File root;
};

} // namespace zef_test
