// The user-folder operations of the library index: folders, moves, dropped and picked files.
#include "library/library_folders.h"
#include "library/library_index.h"
#include "library/library_io.h"
#include "library/library_names.h"
#include "library/rig_file_check.h"

namespace Library
{
namespace
{
bool looksLikeSidecar(const juce::File& file)
{
    return file.getFileName().endsWithIgnoreCase(".meta.json");
}

// Moves the file into the folder under its own name or a free numbered one, taking its sidecar
// along under the matching name; notes the move in `moved` when given.
bool moveIntoFolder(const juce::File& file, const juce::File& folder, std::vector<MovedFile>* moved)
{
    const bool hasSidecar = sidecarFileFor(file).existsAsFile();
    const auto destination = freeChildFile(folder, file.getFileName(), hasSidecar);
    if (destination == juce::File() || !moveFileWithSidecar(file, destination))
        return false;
    if (moved != nullptr)
        moved->push_back({file, destination});
    return true;
}

// The sub-folder of the base with the cleaned name, or an empty file when the name is refused or
// would not lead to a direct child of the base (the base itself or anything above it).
juce::File subFolderOf(const juce::File& base, const juce::String& folderName)
{
    const auto name = sanitizeFolderName(folderName);
    if (name.isEmpty())
        return {};
    const auto folder = base.getChildFile(name);
    if (folder.getParentDirectory() != base || folder.getFileName() != name)
        return {};
    return folder;
}

// A link whose target is gone holds no data and cannot be moved; deleting the folder may drop it.
bool isDanglingLink(const juce::File& file)
{
    return file.isSymbolicLink() && !file.exists();
}
} // namespace

bool LibraryIndex::renameFolder(const juce::String& tab, const juce::String& oldName,
                                const juce::String& newName, std::vector<MovedFile>* moved)
{
    const auto base = folderForTab(tab);
    const auto source = subFolderOf(base, oldName);
    const auto target = subFolderOf(base, newName);
    if (source == juce::File() || target == juce::File() || source == target)
        return false;
    if (!source.isDirectory() || target.exists() || target.isSymbolicLink())
        return false;
    if (!source.moveFileTo(target))
        return false;
    if (moved != nullptr)
        moved->push_back({source, target});
    return true;
}

bool LibraryIndex::deleteFolder(const juce::String& tab, const juce::String& folderName,
                                std::vector<MovedFile>* moved)
{
    const auto base = folderForTab(tab);
    const auto folder = subFolderOf(base, folderName);
    if (folder == juce::File() || !folder.isDirectory())
        return false;

    // A linked folder is only unlinked: its files live elsewhere and are not ours to move.
    if (!folder.isSymbolicLink())
    {
        juce::Array<juce::File> files;
        forEachFileBelow(folder, false, [&](const juce::File& file) { files.add(file); });

        // Files first, each with its sidecar, then whatever sidecars had no file of their own.
        // A file that cannot be moved out keeps the folder: deleting it would lose the file.
        const auto moveOut = [&](const juce::File& file)
        { return moveIntoFolder(file, base, moved) || isDanglingLink(file); };
        for (const auto& file : files)
            if (!looksLikeSidecar(file) && !moveOut(file))
                return false;
        for (const auto& file : files)
            if (looksLikeSidecar(file) && (file.exists() || file.isSymbolicLink()) && !moveOut(file))
                return false;
    }
    return folder.deleteRecursively(false);
}

juce::File LibraryIndex::moveTarget(const juce::String& tab, const juce::String& folderName)
{
    const auto base = folderForTab(tab);
    // A name that cleans to nothing moves items back to the top.
    return sanitizeFolderName(folderName).isEmpty() ? base : subFolderOf(base, folderName);
}

int LibraryIndex::moveItems(const juce::StringArray& paths, const juce::String& tab,
                            const juce::String& folderName, std::vector<MovedFile>* moved)
{
    const auto target = moveTarget(tab, folderName);
    if (target == juce::File())
        return 0;
    target.createDirectory();
    const auto user = userFolder();

    int count = 0;
    for (const auto& path : paths)
    {
        if (!juce::File::isAbsolutePath(path))
            continue;
        const juce::File file(path);
        if (!file.existsAsFile() || !isInsideFolder(file, user) || file.getParentDirectory() == target)
            continue;
        if (moveIntoFolder(file, target, moved))
            ++count;
    }
    return count;
}

juce::String LibraryIndex::importFileData(const juce::String& fileName, const void* data, size_t numBytes)
{
    const auto lastComponent =
        fileName.fromLastOccurrenceOf("/", false, false).fromLastOccurrenceOf("\\", false, false);
    auto name = stripHiddenPrefix(juce::File::createLegalFileName(lastComponent));
    const auto lowerName = name.toLowerCase();
    // The scan knows presets only by the exact lower-case ending.
    if (lowerName.endsWith(".preset.json"))
        name = name.dropLastCharacters(12) + ".preset.json";

    const auto user = userFolder();
    juce::File folder;
    if (lowerName.endsWith(".zef"))
        folder = user.getChildFile("Amps");
    else if (lowerName.endsWith(".wav"))
        folder = user.getChildFile("Cabs");
    else if (lowerName.endsWith(".preset.json"))
        folder = user.getChildFile("Presets");
    else
        return {};
    folder.createDirectory();

    const auto destination = freeChildFileForNewFile(folder, name);
    if (destination == juce::File() || !writeFileAtomically(destination, data, numBytes))
        return {};
    return destination.getFullPathName();
}

juce::File LibraryIndex::importExternalFile(const juce::File& source, int kind)
{
    const auto folder = userFolder().getChildFile(kind == LibraryEntry::cab ? "Cabs" : "Amps");
    folder.createDirectory();

    // A preset may name any file: only one its slot plays is copied, and its sidecar only when it
    // holds metadata.
    if (!isPlayableRigFile(source, kind == LibraryEntry::cab))
        return {};
    const auto name = stripHiddenPrefix(source.getFileName());
    const auto sourceSidecar = sidecarFileFor(source);
    const bool hasSidecar = sourceSidecar.existsAsFile() && readJsonFile(sourceSidecar).isObject();
    // A copied sidecar needs a free sidecar name; without one, a leftover there must not describe
    // the copy.
    const auto destination = name.isEmpty() ? juce::File()
                             : hasSidecar   ? freeChildFile(folder, name, true)
                                            : freeChildFileForNewFile(folder, name);
    if (destination == juce::File() || !copyFileAtomically(source, destination))
        return {};
    if (hasSidecar)
        (void)copyFileAtomically(sourceSidecar, sidecarFileFor(destination));

    rebuild();
    return destination;
}

} // namespace Library
