#pragma once

// Shared by the fuzz targets that drive the plug-in's readers: a message manager on the fuzzing
// thread (which then counts as the message thread), one processor for the whole run, and a scratch
// folder below HOME (tools/fuzz.sh gives every target a HOME of its own).
#include "editor/plugin_editor.h"
#include "library/launch_url.h"
#include "library/service_config.h"
#include "processor/plugin_processor.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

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

// Built on first use and kept for the whole run, so nothing it owns counts as leaked between
// inputs. It goes when the program exits, before the static objects its threads use: a model it
// loads may still be loading then.
inline ZefPluginProcessor& sharedProcessor()
{
    static ZefPluginProcessor* processor = []
    {
        ensureMessageManager();
        keepOffline();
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
