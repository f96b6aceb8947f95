#pragma once

// Shared by the fuzz targets that drive the plug-in's readers: a message manager on the fuzzing
// thread (which then counts as the message thread), one processor for the whole run, and a scratch
// folder below HOME (tools/fuzz.sh gives every target a HOME of its own).
#include "editor/plugin_editor.h"
#include "engine/zef_model_processor.h"
#include "library/launch_url.h"
#include "library/library_folders.h"
#include "library/pack_manager.h"
#include "library/preset_store.h"
#include "library/service_config.h"
#include "processor/plugin_processor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace juce
{
// The framework's own step of its message loop (Linux): dispatches one pending message; false when
// none was pending.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace fuzz
{
inline void ensureMessageManager()
{
    (void)juce::MessageManager::getInstance();
}

// Runs the messages posted so far (replies of background jobs), so they neither pile up between
// inputs nor go untried.
inline void dispatchPendingMessages()
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

// Every online service on a closed port of 127.0.0.1 (requests fail at once and nothing leaves
// the machine), and addresses to open in a browser dropped. Before the processor is built: it reads
// the services' addresses then.
inline void keepOffline()
{
    const auto closed = juce::String("http://127.0.0.1:9");
    auto* settings = new juce::DynamicObject();
    for (const char* key : {"siteUrl", "contentUrl", "t3kApiUrl", "t3kOAuthUrl"})
        settings->setProperty(key, closed);
    const auto file = Library::ServiceConfig::settingsFile();
    (void)file.getParentDirectory().createDirectory();
    (void)file.replaceWithText(juce::JSON::toString(juce::var(settings)));
    Library::setLaunchUrlHook([](const juce::String&) {});
}

inline juce::File scratchFolder();

// Built on first use and kept for the whole run, so nothing it owns counts as leaked between
// inputs. It goes when the program exits, before the static objects its threads use: a model it
// loads may still be loading then. Statics are destroyed in the reverse order of their making, so
// those a model load makes on first use (version checks, the resampler's tables) are made before
// it, by loading a small model here (at a rate that needs resampling).
inline ZefPluginProcessor& sharedProcessor()
{
    static ZefPluginProcessor* processor = []
    {
        ensureMessageManager();
        keepOffline();
        {
            const auto model = scratchFolder().getChildFile("warm-up.zef");
            (void)model.replaceWithText(R"({"version":"0.7.0","architecture":"Linear",)"
                                        R"("config":{"receptive_field":2,"bias":false},"weights":[0.7,0.2],)"
                                        R"("sample_rate":48000})");
            Model::ZefModelProcessor warmUp;
            (void)warmUp.loadModelFile(model.getFullPathName());
            (void)model.deleteFile();
        }
        auto* made = new ZefPluginProcessor();
        std::atexit([] { delete processor; });
        return made;
    }();
    return *processor;
}

inline juce::File scratchFolder()
{
    const auto folder =
        juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("fuzz-scratch");
    (void)folder.createDirectory();
    return folder;
}

// The input as a file of the given name in the scratch folder.
inline juce::File inputFile(const juce::String& name, const std::uint8_t* data, std::size_t size)
{
    const auto file = scratchFolder().getChildFile(name);
    (void)file.replaceWithData(data, size);
    return file;
}

// What the editor's dialogs are answered with at once: an open dialog gets a file holding these
// bytes, a save dialog a file in the scratch folder, a folder dialog a folder there.
inline juce::MemoryBlock& dialogAnswer()
{
    static juce::MemoryBlock bytes;
    return bytes;
}

inline void answerDialog(const ZefPluginEditor::FileDialog& dialog,
                         const ZefPluginEditor::FileDialogResult& onResult)
{
    if (dialog.folders)
    {
        const auto folder = scratchFolder().getChildFile("picked-folder");
        (void)folder.createDirectory();
        onResult(folder);
        return;
    }
    if (dialog.save)
    {
        onResult(scratchFolder().getChildFile("saved" + dialog.defaultExtension));
        return;
    }
    const auto extension =
        dialog.patterns.upToFirstOccurrenceOf(";", false, false).fromFirstOccurrenceOf("*", false, false);
    const auto& bytes = dialogAnswer();
    onResult(
        inputFile("picked" + extension, static_cast<const std::uint8_t*>(bytes.getData()), bytes.getSize()));
}

// The user library every page input starts from: a model, an impulse response and a preset naming
// both, with the processor's index of them. What an input adds, changes or removes in the library
// is undone after it, so that one input's files neither reach the next nor pile up through the
// run (every rebuild of the index reads them all, which made the run slower with every input).
struct LibraryBaseline
{
    std::vector<std::pair<juce::String, juce::MemoryBlock>> files; // below the user folder
    juce::StringArray folders;                                     // below the user folder
    std::vector<Library::LibraryEntry> entries;
    juce::MemoryBlock indexBytes; // the index file of those entries
};

// What lies below a folder: the relative paths of its files and of its folders, sorted. Read with
// the standard library, as this runs after every input.
inline std::pair<juce::StringArray, juce::StringArray> treeBelow(const juce::File& root)
{
    namespace fs = std::filesystem;
    juce::StringArray files, folders;
    const fs::path base(root.getFullPathName().toStdString());
    std::error_code error;
    for (fs::recursive_directory_iterator it(base, error), end; !error && it != end; it.increment(error))
    {
        const auto relative = juce::String(it->path().lexically_relative(base).string());
        (it->is_directory(error) && !it->is_symlink(error) ? folders : files).add(relative);
    }
    files.sort(false);
    folders.sort(false);
    return {files, folders};
}

inline juce::MemoryBlock clickWav()
{
    juce::AudioBuffer<float> response(1, 300);
    for (int i = 0; i < response.getNumSamples(); ++i)
        response.setSample(0, i, std::exp(-static_cast<float>(i) / 40.0f) * (i % 2 == 0 ? 0.8f : -0.5f));
    juce::MemoryBlock bytes;
    auto* stream = new juce::MemoryOutputStream(bytes, false);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream, 48000.0, 1, 24, {}, 0));
    if (writer == nullptr)
    {
        delete stream;
        std::abort();
    }
    (void)writer->writeFromAudioSampleBuffer(response, 0, response.getNumSamples());
    writer.reset();
    return bytes;
}

inline const LibraryBaseline& libraryBaseline()
{
    static const LibraryBaseline baseline = []
    {
        auto& processor = sharedProcessor();
        const auto user = Library::userFolder();
        const auto amp = user.getChildFile("Amps").getChildFile("amp.zef");
        const auto cab = user.getChildFile("Cabs").getChildFile("cab.wav");
        (void)amp.getParentDirectory().createDirectory();
        (void)cab.getParentDirectory().createDirectory();
        (void)amp.replaceWithText(R"({"version":"0.7.0","architecture":"Linear",)"
                                  R"("config":{"receptive_field":2,"bias":false},"weights":[0.7,0.2],)"
                                  R"("sample_rate":48000,"metadata":{"loudness":-18.5,"gear_type":"amp"}})");
        const auto wav = clickWav();
        (void)cab.replaceWithData(wav.getData(), wav.getSize());
        Library::PresetStore store;
        (void)store.savePresetFile("Seed Preset", processor.parameterState.apvts, amp.getFullPathName(),
                                   cab.getFullPathName(), false, {}, {}, {});
        processor.libraryIndex.rebuild();
        LibraryBaseline made;
        auto [files, folders] = treeBelow(user);
        for (const auto& relative : files)
        {
            juce::MemoryBlock bytes;
            (void)user.getChildFile(relative).loadFileAsData(bytes);
            made.files.emplace_back(relative, std::move(bytes));
        }
        made.folders = folders;
        made.entries = processor.libraryIndex.entries;
        (void)Library::LibraryIndex::indexFile().loadFileAsData(made.indexBytes);
        return made;
    }();
    return baseline;
}

// Whether the user folder holds exactly the baseline's files and folders.
inline bool userFolderIsBaseline(const LibraryBaseline& baseline)
{
    static const juce::File user = Library::userFolder();
    const auto [files, folders] = treeBelow(user);
    if (folders != baseline.folders || files.size() != static_cast<int>(baseline.files.size()))
        return false;
    for (std::size_t i = 0; i < baseline.files.size(); ++i)
    {
        const auto& [relative, bytes] = baseline.files[i];
        const auto file = user.getChildFile(relative);
        juce::MemoryBlock current;
        if (files[static_cast<int>(i)] != relative ||
            file.getSize() != static_cast<juce::int64>(bytes.getSize()) || !file.loadFileAsData(current) ||
            current != bytes)
            return false;
    }
    return true;
}

// Puts the library back as the baseline has it. Most inputs change nothing on disk, so only what
// differs is written again: rewriting the library and its index after every input cost more than
// the handling of most inputs.
inline void restoreLibrary()
{
    const auto& baseline = libraryBaseline();
    static const juce::File user = Library::userFolder();
    if (!userFolderIsBaseline(baseline))
    {
        (void)user.deleteRecursively();
        for (const auto& folder : baseline.folders)
            (void)user.getChildFile(folder).createDirectory();
        for (const auto& [relative, bytes] : baseline.files)
        {
            const auto file = user.getChildFile(relative);
            (void)file.getParentDirectory().createDirectory();
            (void)file.replaceWithData(bytes.getData(), bytes.getSize());
        }
    }
    static const juce::File removed = Library::appDataFolder().getChildFile("_removed");
    static const juce::File packs = Library::PackManager::packsFolder();
    static const juce::File scratch = scratchFolder();
    static const juce::File indexFile = Library::LibraryIndex::indexFile();
    for (const auto& folder : {removed, packs, scratch})
        if (folder.exists())
            (void)folder.deleteRecursively();
    sharedProcessor().libraryIndex.entries = baseline.entries;
    juce::MemoryBlock index;
    if (!indexFile.loadFileAsData(index) || index != baseline.indexBytes)
        (void)indexFile.replaceWithData(baseline.indexBytes.getData(), baseline.indexBytes.getSize());
}

// The editor of the shared processor with its page bridge and no web view, built on first use.
inline ZefPluginEditor& sharedEditor()
{
    static ZefPluginEditor* instance = []
    {
        ZefPluginEditor::pageViewMode = ZefPluginEditor::PageViewMode::bridgeOnly;
        ZefPluginEditor::fileDialogHook = answerDialog;
        auto* made = new ZefPluginEditor(sharedProcessor());
        made->stopTimer();
        std::atexit([] { delete instance; }); // before its processor, which was made first
        return made;
    }();
    return *instance;
}
} // namespace fuzz
