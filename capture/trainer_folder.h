#pragma once

#include <juce_core/juce_core.h>

// Where the local trainer is installed. The trainer's own set-up script creates the folder and its
// files; the program only reads them and writes below "captures". Any thread; the checks touch the
// file system.
namespace Capture
{

// "ZEFPlugin"/"Trainer" in the user's local (not roaming) application data: local AppData on
// Windows, ~/.local/share elsewhere.
[[nodiscard]] juce::File trainerFolder();
// The trainer's Python interpreter in its virtual environment.
[[nodiscard]] juce::File trainerPythonFile();
// "train_zef.py" in the trainer folder.
[[nodiscard]] juce::File trainerScriptFile();
// The capture sweep, "input_v3_0_0.wav" (48 kHz) in the trainer folder.
[[nodiscard]] juce::File captureInputFile();
// The interpreter, the script and the sweep all exist as files.
[[nodiscard]] bool isTrainerInstalled();

// Tests point the functions above at a folder of their own; an invalid file restores the real
// location. Set in code only, never from the environment.
void overrideTrainerFolderForTests(const juce::File& folder);

} // namespace Capture
