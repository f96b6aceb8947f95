// Message-thread stalls of sweep building: the built-in drive sweep (nine captures written from the
// embedded content and loaded) and the factory amplifier's 18-capture gain sweep, each with the pair
// analysis at 48 kHz and, for comparison, without a rate (loading only).

#include "bench_util.h"
#include "engine/dyn_gain_set.h"
#include "processor/factory_content.h"
#include "processor/sweep_builders.h"

#include <algorithm>
#include <cstdlib>

namespace
{
// Builders write into the settings root: keep the benchmark away from the real one.
juce::File privateHome()
{
    static const juce::File home = []
    {
        auto folder =
            juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("zef-bench-sweeps-home");
        (void)folder.deleteRecursively();
        (void)folder.createDirectory();
        ::setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
        return folder;
    }();
    return home;
}

void BM_BuildBuiltInDriveSweep(benchmark::State& state)
{
    (void)privateHome();
    const double rate = static_cast<double>(state.range(0));
    for (auto _ : state)
    {
        auto sweep = buildBuiltInDriveSweep(true, rate, 512);
        if (sweep == nullptr)
        {
            state.SkipWithError("the built-in drive sweep could not be built");
            break;
        }
        benchmark::DoNotOptimize(sweep.get());
    }
}
BENCHMARK(BM_BuildBuiltInDriveSweep)->Arg(0)->Arg(48000)->Unit(benchmark::kMillisecond);

void BM_Build18CaptureGainSweep(benchmark::State& state)
{
    const auto folder = privateHome().getChildFile("brit");
    (void)folder.createDirectory();
    GainFileList files;
    for (const auto& payload : FactoryContent::embeddedPayloads())
    {
        if (!payload.fileName.startsWith("Brit 800 - G") || !payload.fileName.endsWith(".zefx"))
            continue;
        const auto file = folder.getChildFile(payload.fileName);
        (void)file.replaceWithData(payload.data, static_cast<size_t>(payload.size));
        files.emplace_back(payload.fileName.fromFirstOccurrenceOf(" - G", false, false).getIntValue(),
                           file.getFullPathName());
    }
    std::sort(files.begin(), files.end(), compareGainFiles);
    if (files.size() != 18)
    {
        state.SkipWithError("the factory gain sweep does not have 18 captures");
        return;
    }

    const double rate = static_cast<double>(state.range(0));
    for (auto _ : state)
    {
        auto sweep = loadGainSweep(files, rate, 512, true);
        if (sweep == nullptr)
        {
            state.SkipWithError("the gain sweep could not be built");
            break;
        }
        benchmark::DoNotOptimize(sweep.get());
    }
}
BENCHMARK(BM_Build18CaptureGainSweep)->Arg(0)->Arg(48000)->Unit(benchmark::kMillisecond);
} // namespace
