/*
 * Builds gain sweeps from capture files in two steps: each source (a library gain group, a
 * downloaded pedal, an embedded pedal or the built-in drive captures) is first turned into a
 * GainFileList of gain and path, then loadGainSweep loads that list into one DynGainSet. Embedded
 * captures are written to the factory folder before they are listed, because models are loaded
 * from files. buildDriveSweep tries the sources in a fixed order, and driveSweepFiles chooses
 * among the same sources from their lists alone.
 */
#include "processor/sweep_builders.h"

#include "engine/dyn_gain_set.h"
#include "engine/zef_model_processor.h"
#include "library/content_fetch.h"
#include "library/library_folders.h"
#include "library/library_index.h"
#include "processor/factory_content.h"

#include <algorithm>

namespace
{
// Writes embedded captures to the factory folder (the model loader opens them from there) and lists
// them with their gains. False when a file cannot be written.
bool writeEmbeddedCapture(const char* data, int size, const juce::String& fileName, int gain,
                          GainFileList& files)
{
    const auto target = Library::factoryFolder().getChildFile(fileName);
    // On a failed write nothing is listed and the function returns false, so both callers return
    // an empty list.
    if (!FactoryContent::writePayloadIfChanged(target, data, size))
        return false;
    files.emplace_back(gain, target.getFullPathName());
    return true;
}

// ZEF_NO_EMBEDDED_PEDALS set and not empty keeps the drive slot to the library and downloads.
bool embeddedPedalsAllowed()
{
    // An unset variable reads as the empty default, so embedded pedals are allowed unless some
    // non-empty value is set.
    return juce::SystemStats::getEnvironmentVariable("ZEF_NO_EMBEDDED_PEDALS", {}).isEmpty();
}
} // namespace

bool compareGainFiles(const std::pair<int, juce::String>& a, const std::pair<int, juce::String>& b)
{
    // Breaking gain ties by path keeps the order of equal gains the same from one call to the
    // next.
    if (a.first != b.first)
        return a.first < b.first;
    return a.second < b.second;
}

std::unique_ptr<AudioEngine::DynGainSet> loadGainSweep(const GainFileList& files, double sampleRate,
                                                       int blockSize, bool fullQuality)
{
    // A sweep needs at least two captures to move between.
    if (files.size() < 2)
        return nullptr;

    // A sample rate of 0 (before the first prepare) loads the models without preparing them and
    // skips the pair analysis; the block size is raised to at least 1.
    const bool analyse = sampleRate > 0.0;
    const int block = std::max(1, blockSize);
    auto sweep = std::make_unique<AudioEngine::DynGainSet>();
    for (const auto& [gain, path] : files)
    {
        auto model = std::make_unique<Model::ZefModelProcessor>();
        model->setFullQuality(fullQuality);
        // One capture that reports an error or is not loaded discards the whole sweep built so
        // far.
        if (model->loadModelFile(path).isNotEmpty() || !model->isLoaded())
            return nullptr;
        if (analyse)
            model->prepare(sampleRate, block);
        sweep->models.push_back(std::move(model));
        // Models and gains are pushed together, so index i of both lists is one capture; a gain of
        // 45 is stored as 0.45.
        sweep->gains.push_back(static_cast<float>(gain) / 100.0f);
    }

    if (analyse)
        sweep->analyse(sampleRate, block);
    return sweep;
}

GainFileList libraryGroupFiles(const Library::LibraryIndex& library, const juce::String& group)
{
    GainFileList files;
    if (group.isEmpty())
        return files;
    for (const auto& entry : library.entriesOfType(Library::LibraryEntry::amp))
    {
        // Entries without a gain (negative gainPct) are skipped; for a repeated gain, the first
        // entry in the library's order is kept.
        if (entry.gainGroup != group || entry.gainPct < 0)
            continue;
        const bool gainTaken = std::any_of(
            files.begin(), files.end(), [&entry](const auto& file) { return file.first == entry.gainPct; });
        if (!gainTaken)
            files.emplace_back(entry.gainPct, entry.filePath);
    }
    if (files.size() < 2)
        return {};
    std::sort(files.begin(), files.end(), compareGainFiles);
    return files;
}

GainFileList embeddedPedalFiles(const juce::String& pedalName)
{
    // For pedal name "X", file "PDL_X - G35.zefx" has "35.zefx" after the prefix, cut at the dot
    // to "35", giving gain 35.
    const juce::String prefix = "PDL_" + pedalName + " - G";
    GainFileList files;
    for (const auto& payload : FactoryContent::embeddedPayloads())
    {
        const auto& fileName = payload.fileName;
        if (!fileName.startsWith(prefix) || !fileName.endsWith(".zefx"))
            continue;
        const int gain =
            fileName.substring(prefix.length()).upToFirstOccurrenceOf(".", false, false).getIntValue();
        // A single failed write empties the whole list rather than skipping that capture.
        if (!writeEmbeddedCapture(payload.data, payload.size, fileName, gain, files))
            return {};
    }
    if (files.size() < 2)
        return {};
    // Sorts by gain alone; stable_sort keeps the payload order of equal gains.
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return files;
}

GainFileList driveSweepFiles(const Library::LibraryIndex& library, const juce::String& group)
{
    if (auto files = libraryGroupFiles(library, group); !files.empty())
        return files;
    // Fewer than two downloaded files falls through to the embedded pedal.
    if (auto downloaded = Library::ContentFetch::listPedalGainFiles(group); downloaded.size() >= 2)
        return downloaded;
    return embeddedPedalsAllowed() ? embeddedPedalFiles(group) : GainFileList{};
}

GainFileList builtInDriveSweepFiles()
{
    GainFileList files;
    // The table's order and knobPosition values are used as they are, without sorting.
    for (const auto& entry : driveSweepFactoryCaptures)
        if (!writeEmbeddedCapture(entry.data, entry.size, entry.fileName, entry.knobPosition, files))
            return {};
    return files;
}

std::unique_ptr<AudioEngine::DynGainSet> buildSweepFromLibraryGroup(const Library::LibraryIndex& library,
                                                                    const juce::String& group,
                                                                    bool fullQuality, double sampleRate,
                                                                    int blockSize)
{
    return loadGainSweep(libraryGroupFiles(library, group), sampleRate, blockSize, fullQuality);
}

std::unique_ptr<AudioEngine::DynGainSet>
buildSweepFromEmbeddedPedal(const juce::String& pedalName, bool fullQuality, double sampleRate, int blockSize)
{
    return loadGainSweep(embeddedPedalFiles(pedalName), sampleRate, blockSize, fullQuality);
}

// A group whose first choice does not load falls back to the next.
std::unique_ptr<AudioEngine::DynGainSet> buildDriveSweep(const Library::LibraryIndex& library,
                                                         const juce::String& group, bool fullQuality,
                                                         double sampleRate, int blockSize)
{
    if (auto sweep = buildSweepFromLibraryGroup(library, group, fullQuality, sampleRate, blockSize))
        return sweep;

    // Reached also when the library group lists files that fail to load, not only when it lists
    // none.
    const auto downloaded = Library::ContentFetch::listPedalGainFiles(group);
    if (downloaded.size() >= 2)
        if (auto sweep = loadGainSweep(downloaded, sampleRate, blockSize, fullQuality))
            return sweep;

    if (!embeddedPedalsAllowed())
        return nullptr;
    return buildSweepFromEmbeddedPedal(group, fullQuality, sampleRate, blockSize);
}

std::unique_ptr<AudioEngine::DynGainSet> buildBuiltInDriveSweep(bool fullQuality, double sampleRate,
                                                                int blockSize)
{
    return loadGainSweep(builtInDriveSweepFiles(), sampleRate, blockSize, fullQuality);
}
