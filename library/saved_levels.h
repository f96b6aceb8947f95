#pragma once

#include <juce_core/juce_core.h>

namespace Library
{
// The player's saved input and output levels, kept in root/"io_settings.json" under the parameter
// IDs "input_gain" and "output_gain". Message thread; reading and writing block on the file system.
class SavedLevels
{
public:
    [[nodiscard]] static juce::File file();

    // Reads the file; a missing or unreadable file leaves no saved levels.
    void load();
    // Writes the file and keeps the levels. When the write fails, the levels saved before stay, and
    // so does their file; returns false then.
    [[nodiscard]] bool save(float inputDb, float outputDb);

    [[nodiscard]] bool has() const noexcept { return saved; }
    [[nodiscard]] float input() const noexcept { return inputDb; }
    [[nodiscard]] float output() const noexcept { return outputDb; }

private:
    bool saved = false;
    float inputDb = 0.0f;
    float outputDb = 0.0f;
};
} // namespace Library
