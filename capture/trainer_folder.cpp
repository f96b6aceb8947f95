/*
 * Locates the trainer's installation and its three files. A test override, read and written under
 * a lock, replaces the platform folder for every function here whenever it is not a
 * default-constructed File.
 */
#include "capture/trainer_folder.h"

#include <mutex>

namespace Capture
{
namespace
{
std::mutex overrideLock;
juce::File& folderOverride()
{
    static juce::File folder;
    return folder;
}
} // namespace

juce::File trainerFolder()
{
    {
        const std::lock_guard lock(overrideLock);
        // A default-constructed File means no override is set. The lock covers only this read, and
        // the File returned by value is unaffected by later changes.
        if (folderOverride() != juce::File())
            return folderOverride();
    }
#if JUCE_WINDOWS
    const auto localData = juce::File::getSpecialLocation(juce::File::windowsLocalAppData);
#else
    const auto localData =
        juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/share");
#endif
    return localData.getChildFile("ZEFPlugin").getChildFile("Trainer");
}

juce::File trainerPythonFile()
{
#if JUCE_WINDOWS
    return trainerFolder().getChildFile("venv/Scripts/python.exe");
#else
    return trainerFolder().getChildFile("venv/bin/python");
#endif
}

juce::File trainerScriptFile()
{
    return trainerFolder().getChildFile("train_zef.py");
}

juce::File captureInputFile()
{
    return trainerFolder().getChildFile("input_v3_0_0.wav");
}

// Each call rebuilds the paths and checks the disk, so the answer reflects installs and overrides
// made since the last call.
bool isTrainerInstalled()
{
    return trainerPythonFile().existsAsFile() && trainerScriptFile().existsAsFile() &&
           captureInputFile().existsAsFile();
}

void overrideTrainerFolderForTests(const juce::File& folder)
{
    const std::lock_guard lock(overrideLock);
    folderOverride() = folder;
}

} // namespace Capture
