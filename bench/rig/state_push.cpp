// The editor's 30 Hz state push: building the script text, and handing it to the page bridge
// (framed for the script stream). Runs on the message thread every 33 ms.
#include "editor/plugin_editor.h"
#include "processor/plugin_processor.h"

#include <benchmark/benchmark.h>

namespace
{
struct EditorUnderTest
{
    EditorUnderTest()
    {
        ZefPluginEditor::pageViewMode = ZefPluginEditor::PageViewMode::bridgeOnly;
        processor.prepareToPlay(48000.0, 512);
        editor = std::make_unique<ZefPluginEditor>(processor);
        editor->stopTimer();
    }

    juce::ScopedJuceInitialiser_GUI gui;
    ZefPluginProcessor processor;
    std::unique_ptr<ZefPluginEditor> editor;
};

void BM_StatePushBuild(benchmark::State& state)
{
    EditorUnderTest rig;
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        auto text = rig.editor->buildBackendState();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StatePushBuild)->Unit(benchmark::kMicrosecond);

void BM_StatePushSend(benchmark::State& state)
{
    EditorUnderTest rig;
    for (auto _ : state)
        rig.editor->sendBackendState();
}
BENCHMARK(BM_StatePushSend)->Unit(benchmark::kMicrosecond);
} // namespace
