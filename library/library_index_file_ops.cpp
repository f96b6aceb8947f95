// The user-folder operations of the library index: folders, moves, dropped and picked files.
#include "library/library_folders.h"
#include "library/library_index.h"
#include "library/library_io.h"
#include "library/library_names.h"

namespace Library
{
namespace
{
bool looksLikeSidecar(const juce::File& file)
{
    return file.getFileName().endsWithIgnoreCase(".meta.json");
}

// Moves the file into the folder under its own name or a free numbered one, taking its sidecar
// along under the matching name.
bool moveIntoFolder(const juce::File& file, const juce::File& folder)
{
    const bool hasSidecar = sidecarFileFor(file).existsAsFile();
    const auto destination = freeChildFile(folder, file.getFileName(), hasSidecar);
    if (destination == juce::File())
        return false;
    return moveFileWithSidecar(file, destination);
}
} // namespace

bool LibraryIndex::renameFolder(const juce::String& tab, const juce::String& oldName,
                                const juce::String& newName)
{
    const auto from = sanitizeFolderName(oldName);
    const auto to = sanitizeFolderName(newName);
    if (from.isEmpty() || to.isEmpty() || from == to)
        return false;

    const auto base = folderForTab(tab);
    const auto source = base.getChildFile(from);
    const auto target = base.getChildFile(to);
    if (!source.isDirectory() || target.exists() || target.isSymbolicLink())
        return false;
    return source.moveFileTo(target);
}

bool LibraryIndex::deleteFolder(const juce::String& tab, const juce::String& folderName)
{
    const auto name = sanitizeFolderName(folderName);
    if (name.isEmpty())
        return false;
    const auto base = folderForTab(tab);
    const auto folder = base.getChildFile(name);
    if (!folder.isDirectory())
        return false;

    // A linked folder is only unlinked: its files live elsewhere and are not ours to move.
    if (!folder.isSymbolicLink())
    {
        juce::Array<juce::File> files;
        forEachFileBelow(folder, false, [&](const juce::File& file) { files.add(file); });

        // Files first, each with its sidecar, then whatever sidecars had no file of their own.
        for (const auto& file : files)
            if (!looksLikeSidecar(file))
                moveIntoFolder(file, base);
        for (const auto& file : files)
            if (looksLikeSidecar(file) && (file.exists() || file.isSymbolicLink()))
                moveIntoFolder(file, base);
    }
    return folder.deleteRecursively(false);
}

int LibraryIndex::moveItems(const juce::StringArray& paths, const juce::String& tab,
                            const juce::String& folderName)
{
    const auto name = sanitizeFolderName(folderName);
    const auto base = folderForTab(tab);
    const auto target = name.isEmpty() ? base : base.getChildFile(name);
    target.createDirectory();
    const auto user = userFolder();

    int moved = 0;
    for (const auto& path : paths)
    {
        if (!juce::File::isAbsolutePath(path))
            continue;
        const juce::File file(path);
        if (!file.existsAsFile() || !isInsideFolder(file, user) || file.getParentDirectory() == target)
            continue;
        if (moveIntoFolder(file, target))
            ++moved;
    }
    return moved;
}

juce::String LibraryIndex::importFileData(const juce::String& fileName, const void* data, size_t numBytes)
{
    const auto lastComponent =
        fileName.fromLastOccurrenceOf("/", false, false).fromLastOccurrenceOf("\\", false, false);
    const auto name = stripHiddenPrefix(juce::File::createLegalFileName(lastComponent));
    const auto lowerName = name.toLowerCase();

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

    const auto destination = freeChildFile(folder, name);
    if (destination == juce::File() || !writeFileAtomically(destination, data, numBytes))
        return {};
    return destination.getFullPathName();
}

juce::File LibraryIndex::importExternalFile(const juce::File& source, int kind)
{
    const auto folder = userFolder().getChildFile(kind == LibraryEntry::cab ? "Cabs" : "Amps");
    folder.createDirectory();

    const auto name = stripHiddenPrefix(source.getFileName());
    const auto sourceSidecar = sidecarFileFor(source);
    const bool hasSidecar = sourceSidecar.existsAsFile();
    const auto destination = name.isEmpty() ? juce::File() : freeChildFile(folder, name, hasSidecar);
    if (destination == juce::File() || !copyFileAtomically(source, destination))
        return {};
    if (hasSidecar)
        (void)copyFileAtomically(sourceSidecar, sidecarFileFor(destination));

    rebuild();
    return destination;
}

} // namespace Library
