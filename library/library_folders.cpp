/*
 * Builds the paths under the user's application-data folder, creating each folder on every call
 * and ignoring failure, so a path is returned even when creation failed.
 */
#include "library/library_folders.h"

namespace Library
{

juce::File appDataFolder()
{
    auto root =
        juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("ZEFPlugin");
    root.createDirectory();
    return root;
}

juce::File factoryFolder()
{
    auto folder = appDataFolder().getChildFile("Factory");
    folder.createDirectory();
    return folder;
}

juce::File userFolder()
{
    auto folder = appDataFolder().getChildFile("User");
    folder.createDirectory();
    return folder;
}

} // namespace Library
