#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

// The factory content that the program carries inside itself (the embedded resources) and how it
// reaches the factory folder of the settings root: stale plain files removed, missing or changed
// payloads written byte for byte as stored, and the sidecars the library index reads. Also the
// removal of a user's library file into "_removed".
//
// Message thread (or the thread that constructs the processor). Everything here reads or writes
// files and may block; file-system failures of the install are ignored.

// One embedded capture and the file name it is written under.
struct FactoryCaptureEntry
{
    const char* data = nullptr;
    int size = 0;
    const char* fileName = "";
};

// A capture of the built-in drive sweep, with the knob position it was taken at.
struct FactorySweepCaptureEntry
{
    const char* data = nullptr;
    int size = 0;
    const char* fileName = "";
    int knobPosition = 0;
};

// The nine captures of the built-in drive sweep, in ascending knob position.
extern const std::array<FactorySweepCaptureEntry, 9> driveSweepFactoryCaptures;
// The nine single captures of the built-in drive, one per ts9_variant index, in choice order.
extern const std::array<FactoryCaptureEntry, 9> driveVariantFactoryCaptures;

namespace FactoryContent
{
// One embedded resource: its bytes and the source file name it was made from.
struct Payload
{
    const char* data = nullptr;
    int size = 0;
    juce::String fileName;
};

// Any thread. Every embedded resource, in resource order.
[[nodiscard]] std::vector<Payload> embeddedPayloads();
// Any thread. The resource made from the file name, or an empty payload.
[[nodiscard]] Payload findPayload(const juce::String& fileName);

// Writes the payload to the target when the file is missing or holds anything else (not only
// another size). Returns whether the target holds the payload afterwards.
bool writePayloadIfChanged(const juce::File& target, const char* data, int size);

// The constructor's steps, in this order, before the library index is rebuilt.
// Deletes the plain forms (".zef", ".wav", ".preset.json") below the factory folder.
void cleanFactoryCache(const juce::File& factoryFolder);
// The factory impulse response at 48000 Hz in Cabs, its 44100 and 96000 Hz versions in
// Cabs/_rates, and its sidecar when there is none.
void installFactoryCabs(const juce::File& factoryFolder);
// Amplifier captures, the factory gain sweep with its sidecars, further amplifier captures with
// theirs, and the factory presets; stale files in Amps and Presets are deleted. Content the user
// keeps under the same name in the user folder is not installed.
void installFactoryContent(const juce::File& factoryFolder, const juce::File& userFolder);

// Moves a user's library file (with its sidecars) into "_removed" below the settings root.
// Returns "" on success, else "file not found", "factory content cannot be removed",
// "in use by preset \"<name>\"" (a top-level user preset uses it; skipped with force) or
// "could not move the file". The caller rebuilds the library index.
[[nodiscard]] juce::String removeLibraryFile(const juce::File& file, bool force,
                                             const juce::File& settingsRoot, const juce::File& userFolder);
} // namespace FactoryContent
