// Message-thread stall of the library list for the captures tab: 2,000 captures and 500 presets
// that are read to mark the captures they use. Aim: under 20 ms on one core.
#include "editor/library_push.h"
#include "library/library_folders.h"
#include "private_home.h"

#include <benchmark/benchmark.h>

namespace
{
// A preset as the program writes it: the rig's files and every parameter value.
juce::String presetText(int i)
{
    juce::String parameters;
    // 180 parameters, each written with four decimals from p * 0.37 + i, so every preset carries a
    // full parameter block to read.
    for (int p = 0; p < 180; ++p)
        parameters << (p > 0 ? "," : "") << "\"param_" << p << "\":" << juce::String(p * 0.37 + i, 4);
    // Each preset names two capture paths, e.g. i = 7 gives Set 7/Capture 21 for the model and Set
    // 1/Capture 8 for the pedal, plus one cab file.
    return R"({"presetName":"Preset )" + juce::String(i) +
           R"(","presetVersion":1,"author":"User","category":"Full Rig","tags":[],)"
           R"("model":{"path":"User/Amps/Set )" +
           juce::String(i % 20) + "/Capture " + juce::String(i * 3) +
           R"(.zef","modelType":"AmpOnly"},)"
           R"("pedal":{"path":"User/Amps/Set 1/Capture )" +
           juce::String(i + 1) +
           R"(.zef"},"model2":{"path":""},"cab":{"path":"User/Cabs/IR 1.wav"},)"
           R"("cab2":{"path":""},"pedalChain":"ts9,zef,chorus","parameters":{)" +
           parameters + "}}";
}

void writeLibrary()
{
    const auto root = Library::appDataFolder();
    root.deleteRecursively();
    const auto user = Library::userFolder();
    const auto factory = Library::factoryFolder();
    // One capture in four (500 of 2,000) goes to the factory folder, the rest to the user folder,
    // over 20 Set folders.
    for (int i = 0; i < 2000; ++i)
    {
        const auto folder =
            (i % 4 == 0 ? factory : user).getChildFile("Amps").getChildFile("Set " + juce::String(i % 20));
        folder.createDirectory();
        folder.getChildFile("Capture " + juce::String(i) + ".zef").replaceWithText("{}");
    }
    const auto presets = user.getChildFile("Presets");
    presets.createDirectory();
    for (int i = 0; i < 500; ++i)
        presets.getChildFile("Preset_" + juce::String(i) + ".preset.json").replaceWithText(presetText(i));
}

void BM_LibraryPushAmps2000(benchmark::State& state)
{
    writeLibrary();
    Library::LibraryIndex index;
    index.rebuild();
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        // Each iteration builds the whole script for the amps tab from the same index; only the
        // last script's size is kept for the bytes counter.
        const auto script = LibraryPush::build(index, {"amps", {}, {}, false, {}});
        bytes = script.size();
        benchmark::DoNotOptimize(script.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    // The check asks for exactly 2,000 entries of type 0, which the message names as captures,
    // matching the .zef files written above.
    if (index.entriesOfType(0).size() != 2000)
        state.SkipWithError("the library did not hold 2,000 captures");
}
BENCHMARK(BM_LibraryPushAmps2000)->Unit(benchmark::kMillisecond);
} // namespace
