#pragma once

#include "library/named_lock.h"

#include <juce_core/juce_core.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// File helpers shared by the library, presets and bundles. Every function here runs on the
// message thread and may block on the file system.
namespace Library
{

// Writes the bytes to a hidden temporary file beside the target and then replaces the target
// with it, so a reader never sees a half-written file and a failed write leaves the old file as
// it was. Returns false when anything failed; the temporary file is then removed.
[[nodiscard]] bool writeFileAtomically(const juce::File& target, const void* data, size_t numBytes);
[[nodiscard]] bool writeFileAtomically(const juce::File& target, const juce::MemoryBlock& bytes);

// Lets the writer fill a hidden temporary file beside the target and replaces the target only
// when the writer returned true and the stream reported no error.
[[nodiscard]] bool writeStreamAtomically(const juce::File& target,
                                         const std::function<bool(juce::OutputStream&)>& writer);

// Writes the value as one line of JSON with up to 15 decimals, replacing the whole file
// atomically. Returns false when the write failed.
[[nodiscard]] bool writeJsonFile(const juce::File& target, const juce::var& value);

// Copies the source to the target through a temporary file. Returns false when the source could
// not be read or the target not written; the target is then unchanged.
[[nodiscard]] bool copyFileAtomically(const juce::File& source, const juce::File& target);

// Puts a fully prepared staging folder in the folder's place. The old folder is first moved aside
// into the spare folder (on the same drive), so a failed move puts it back and the folder is never
// half replaced. Returns false when the staging folder could not be put there.
[[nodiscard]] bool replaceFolderWith(const juce::File& staging, const juce::File& folder,
                                     const juce::File& spare);

// A job's own folder in a work area: a hidden folder (Packs/.incoming, Content/.incoming) where an
// install or a download prepares its files before they are put in place. While the object lives,
// the folder is held against every other job, in this process and in others (a standalone and
// plug-in instances may run at once), so none takes or removes it. Creates the folder (and the
// work area); on destruction removes it with whatever it still holds, and the work area when
// nothing else is left in it. Any thread.
class WorkFolder
{
public:
    explicit WorkFolder(const juce::File& workArea);
    ~WorkFolder();

    // The held folder, or an invalid file when none could be held or created.
    [[nodiscard]] const juce::File& folder() const noexcept { return held; }

private:
    juce::File area, held;
    std::unique_ptr<NamedLock> hold;

    JUCE_DECLARE_NON_COPYABLE(WorkFolder)
};

// Removes whatever is in the work area that no living WorkFolder holds: the folders of jobs whose
// process ended in the middle. Any thread.
void removeAbandonedWork(const juce::File& workArea);

// Parses JSON text. Returns false for text that does not parse, empty text, or text the
// framework's parser cannot safely follow: nested too deep (it recurses per level), with a number
// whose integer part is beyond 64 bits or whose exponent is beyond an int, or with a minus sign
// not followed by a digit. Malformed UTF-8 is read as the characters it decodes to; a leading
// byte-order mark is skipped.
[[nodiscard]] bool parseJson(const juce::String& text, juce::var& result);

// A number read from JSON as an int, as the framework converts it (a string by its leading digits,
// anything else but a number 0), except that a non-finite value gives 0 and one beyond a billion
// either way that bound, a string's included: the framework leaves those undefined or wraps them
// around, and the headroom keeps sums of such values within an int.
[[nodiscard]] int jsonInt(const juce::var& value);

// A value read from JSON as a double, as the framework converts it (a string by its leading
// number), except that a string whose exponent has more than nine digits gives the number's limit,
// zero or infinity: the framework reads that exponent into an int, which overflows.
[[nodiscard]] double jsonDouble(const juce::var& value);

// Parses XML text; null for text that does not parse, whose elements nest deeper than the parser
// can safely follow (the framework's parser recurses per level), or that holds a processing
// instruction inside an element (which can stall the framework's parser).
[[nodiscard]] std::unique_ptr<juce::XmlElement> parseXml(const juce::String& text);

// The file's text parsed as JSON, or a void value when it cannot be read or parsed.
[[nodiscard]] juce::var readJsonFile(const juce::File& file);

// True when the file lies below the folder. Linked folders on either path are resolved first, so
// a file reached through a link to somewhere else is outside; the file's own name is not
// resolved (a link file counts where it lies). False when a path cannot be resolved.
// Guards the operations that delete, move or write files.
[[nodiscard]] bool isInsideFolder(const juce::File& file, const juce::File& folder);

// True when the file's path names a place below the folder, links left as they are: what the
// player sees as part of the library, for operations that only read or copy (bundle export, the
// import of outside files when a preset is saved).
[[nodiscard]] bool isListedInsideFolder(const juce::File& file, const juce::File& folder);

// The sidecar of a library file: its name without the last extension followed by ".meta.json",
// in the same folder.
[[nodiscard]] juce::File sidecarFileFor(const juce::File& file);

// The framework's first free child name (name, then name(2), name(3) ... before the extension),
// where ".preset.json" counts as one extension so numbered presets stay presets. With
// sidecarMustBeFree, the sidecar name of the result is free too, so a moved file never lands on
// someone else's metadata. Returns an empty file when no free name was found.
[[nodiscard]] juce::File freeChildFile(const juce::File& folder, const juce::String& fileName,
                                       bool sidecarMustBeFree = false);

// Readies a free name for a file about to be created. A sidecar left there by a file that is gone
// (deleted outside the program) would describe the new file, so it is removed. False when the
// name's sidecar stays: it describes another file of the folder (Lead.zefx for Lead.zef), or it
// could not be removed.
[[nodiscard]] bool clearLeftoverSidecar(const juce::File& newFile);

// freeChildFile for a file about to be created: the first free name whose sidecar is absent or was
// a leftover, now removed (see clearLeftoverSidecar). Empty when no such name was found.
[[nodiscard]] juce::File freeChildFileForNewFile(const juce::File& folder, const juce::String& fileName);

// Numbered names are tried up to this count before giving up.
inline constexpr int maxNumberedNames = 10000;

// Candidate number of freeChildFile: 0 is the name itself, 1 the first numbered name (name(2)
// before the extension), and so on.
[[nodiscard]] juce::File numberedChildFile(const juce::File& folder, const juce::String& fileName,
                                           int number);

// Moves the file to the destination and, when it has a sidecar, the sidecar to the destination's
// sidecar name. Links are moved as links, never followed. Returns whether the file itself moved.
bool moveFileWithSidecar(const juce::File& file, const juce::File& destination);

// The file's path for std::filesystem (wide characters on Windows).
[[nodiscard]] std::filesystem::path fileSystemPath(const juce::File& file);

// Calls visit for every file below the folder, in the directory iterator's order, descending into
// sub-folders as they are met. With followLinks, linked folders are entered, but every real
// folder at most once, so link cycles end; without it, linked folders are not entered.
// enterFolder, when given, decides per sub-folder name whether to descend.
void forEachFileBelow(const juce::File& folder, bool followLinks,
                      const std::function<void(const juce::File&)>& visit,
                      const std::function<bool(const juce::String&)>& enterFolder = {});

// The preset files (".preset.json", ".presetx") at any depth below the folder, as the library
// index lists them: files and folders whose names start with "_" or "." are left out, linked
// folders are entered.
[[nodiscard]] juce::Array<juce::File> presetFilesBelow(const juce::File& folder);

// A file or folder that a library operation moved, and where it went.
struct MovedFile
{
    juce::File from;
    juce::File to;
};

// Where the file is after the moves: the new place of a moved file, or of a file below a moved
// folder; nothing when none of them moved it.
[[nodiscard]] std::optional<juce::File> placeAfterMoves(const juce::File& file,
                                                        const std::vector<MovedFile>& moves);

} // namespace Library
