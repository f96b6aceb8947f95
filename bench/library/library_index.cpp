// Message-thread stall of a library rebuild: scanning and merging an index of 2,000 entries.
#include "library/library_index.h"
#include "library/library_folders.h"
#include "private_home.h"

#include <benchmark/benchmark.h>

namespace
{

// 1,200 captures (half with sidecars, some in sub-folders), 400 impulse responses and 400
// presets, spread over the factory and user folders.
void writeLibrary()
{
    const auto root = Library::appDataFolder();
    // Clearing the whole app data folder first keeps files from an earlier run from changing the
    // entry count checked at the end.
    root.deleteRecursively();
    const auto user = Library::userFolder();
    const auto factory = Library::factoryFolder();
    // One capture in three goes to the factory folder (400 of 1,200), spread over 20 Set folders
    // by i % 20; even i get a sidecar, so 600 have one, e.g. i = 24 gets gainPct 24 and gainGroup
    // Sweep 2.
    for (int i = 0; i < 1200; ++i)
    {
        const auto folder =
            (i % 3 == 0 ? factory : user).getChildFile("Amps").getChildFile("Set " + juce::String(i % 20));
        folder.createDirectory();
        const auto name = "Capture " + juce::String(i);
        folder.getChildFile(name + ".zef").replaceWithText("{}");
        if (i % 2 == 0)
            folder.getChildFile(name + ".meta.json")
                .replaceWithText(R"({"name":")" + name + R"(","category":"Amp","author":"Bench","gainPct":)" +
                                 juce::String(i % 101) + R"(,"gainGroup":"Sweep )" + juce::String(i / 10) +
                                 "\"}");
    }
    // These 400 impulse responses and the 400 presets below bring the total to the 2,000 entries
    // checked at the end.
    for (int i = 0; i < 400; ++i)
    {
        const auto folder = user.getChildFile("Cabs");
        folder.createDirectory();
        folder.getChildFile("IR " + juce::String(i) + ".wav").replaceWithText("RIFF");
    }
    for (int i = 0; i < 400; ++i)
    {
        const auto folder = user.getChildFile("Presets");
        folder.createDirectory();
        folder.getChildFile("Preset_" + juce::String(i) + ".preset.json")
            .replaceWithText(R"({"presetName":"Preset )" + juce::String(i) + R"(","category":"Rock"})");
    }
}

void BM_LibraryRebuild2000(benchmark::State& state)
{
    writeLibrary();
    Library::LibraryIndex index;
    index.rebuild(); // the first rebuild writes "library.json"; later ones merge with it
    // Every seventh entry, 286 of them, is made a favourite before timing, so each timed rebuild
    // has saved state to merge.
    for (int i = 0; i < 2000; i += 7)
        index.setFavorite(index.entries[static_cast<size_t>(i)].filePath, true);

    for (auto _ : state)
    {
        index.rebuild();
        benchmark::DoNotOptimize(index.entries.data());
    }
    state.counters["entries"] = static_cast<double>(index.entries.size());
    // A rebuild that finds other than 2,000 entries marks the run as failed rather than reporting
    // a time for a different library.
    if (index.entries.size() != 2000)
        state.SkipWithError("the library did not hold 2,000 entries");
}
BENCHMARK(BM_LibraryRebuild2000)->Unit(benchmark::kMillisecond);
} // namespace
