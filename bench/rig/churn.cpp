// The full rig changed while it plays, as the allocation test changes it: two amplifiers, gain sweeps
// on amplifier A and the pedal capture, the drive sweep, two cabinets and every effect, while this
// (the message) thread loads and clears models, sweeps and impulse responses, switches the quality,
// loads presets and swaps A/B, and a host thread automates every parameter. The audio thread plays
// in real time, one block a period, at a real-time priority where the system grants one (as a sound
// card's thread does), and each block's time is measured against the period: the thread's own
// processor time (what the rig costs) and the wall time (which also counts the time other threads
// and processes held the core). Captures are 8-channel WaveNets of the A2 shape.

#include "bench_util.h"
#include "private_home.h"
#include "rig_files.h"
#include "tests/support/full_rig_churn.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numeric>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace
{
constexpr double sampleRate = zef_bench::benchmark_sample_rate;

// Each block's processor and wall time, in seconds.
struct BlockTimes
{
    std::vector<double> processor, wall;
    bool realtimePriority = false;

    explicit BlockTimes(std::size_t capacity)
    {
        processor.reserve(capacity);
        wall.reserve(capacity);
    }
    [[nodiscard]] double mean() const
    {
        return processor.empty() ? 0.0
                                 : std::accumulate(processor.begin(), processor.end(), 0.0) /
                                       static_cast<double>(processor.size());
    }
    [[nodiscard]] static double quantile(std::vector<double> values, double q)
    {
        if (values.empty())
            return 0.0;
        const auto index =
            std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())));
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
        return values[index];
    }
};

bool raiseToRealtimePriority()
{
    sched_param parameters{};
    parameters.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
}

// Calls `block(index)` once a period, as a sound card's thread does, until it returns false, and
// records each call's times (up to the capacity of `times`).
template <typename Block> void playPaced(double period, BlockTimes& times, Block&& block)
{
    times.realtimePriority = raiseToRealtimePriority();
    const auto periodTicks = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(period));
    auto due = std::chrono::steady_clock::now();
    for (int index = 0;; ++index)
    {
        const auto wallStart = std::chrono::steady_clock::now();
        const double processorStart = zef_bench::thread_seconds();
        if (!block(index))
            return;
        const double processorTime = zef_bench::thread_seconds() - processorStart;
        const double wallTime =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        if (times.processor.size() < times.processor.capacity())
        {
            times.processor.push_back(processorTime);
            times.wall.push_back(wallTime);
        }
        due += periodTicks;
        std::this_thread::sleep_until(due);
    }
}

// Arg: block size.
void BM_FullRigUnderChurn(benchmark::State& state)
{
    const auto blockSize = static_cast<int>(state.range(0));
    const double period = blockSize / sampleRate;
    const juce::ScopedJuceInitialiser_GUI gui;

    const zef_test::FullRigFiles files{zef_bench::a2_capture(8, 21),   zef_bench::a2_capture(8, 22),
                                       zef_bench::a2_capture(8, 23),   zef_bench::a2_capture(8, 24),
                                       zef_bench::cabinet_response(1), zef_bench::cabinet_response(2)};
    // 20 s of audio and then some while the changes finish.
    BlockTimes times(static_cast<std::size_t>(40.0 * sampleRate) / static_cast<std::size_t>(blockSize));
    for (auto _ : state)
    {
        ZefPluginProcessor processor;
        processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
        processor.prepareToPlay(sampleRate, blockSize);
        zef_test::loadFullRig(processor, files, sampleRate, blockSize);
        if (!processor.savePreset("Full Rig"))
        {
            state.SkipWithError("the preset could not be saved");
            return;
        }
        const juce::File preset(processor.parameterState.getPresetPath());

        // Until every capture slot plays.
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        const auto& engine = processor.engine;
        const auto loadDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(engine.ampModel && engine.ampBModel && engine.pedalModel))
        {
            if (std::chrono::steady_clock::now() > loadDeadline)
            {
                state.SkipWithError("the captures did not load");
                return;
            }
            buffer.clear();
            processor.processBlock(buffer, midi);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        }

        // At least 20 s of audio, and on until the message thread has gone through its changes twice.
        const int minimumBlocks = static_cast<int>(20.0 * sampleRate) / blockSize;
        constexpr int rounds = 20;
        std::atomic<int> roundsDone{0};
        std::atomic<bool> audioDone{false};
        std::thread audio(
            [&]
            {
                const juce::ScopedNoDenormals noDenormals;
                long long clock = 0;
                playPaced(period, times,
                          [&](int b)
                          {
                              if (b >= minimumBlocks && roundsDone.load() >= rounds)
                                  return false;
                              for (int i = 0; i < blockSize; ++i)
                                  buffer.setSample(0, i,
                                                   0.4f * static_cast<float>(std::sin(
                                                              0.031 * static_cast<double>(clock + i))));
                              buffer.clear(1, 0, blockSize);
                              clock += blockSize;
                              processor.processBlock(buffer, midi);
                              return true;
                          });
                audioDone = true;
            });
        std::thread host([&] { zef_test::automateEveryParameter(processor, audioDone, 11); });
        for (int round = 0; !audioDone; ++round)
        {
            roundsDone.store(round);
            zef_test::churnStep(processor, files, preset, round, sampleRate, blockSize);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
        }
        audio.join();
        host.join();
    }

    // The machine's own share of slow blocks: a fixed amount of arithmetic, as long as the rig's mean
    // block, played the same way. Its worst against its mean shows what the machine adds to any block
    // (another virtual machine on the same core, interrupts).
    BlockTimes reference(static_cast<std::size_t>(5.0 * sampleRate) / static_cast<std::size_t>(blockSize));
    std::thread fixedWork(
        [&]
        {
            const auto count = static_cast<int>(reference.processor.capacity());
            const double workSeconds = times.mean();
            double value = 1.0;
            // Calibrated once: steps of the loop per second of this thread's time.
            const double start = zef_bench::thread_seconds();
            for (int i = 0; i < 10000000; ++i)
                benchmark::DoNotOptimize(value = value * 1.0000001 + 1e-9);
            const double stepsPerSecond = 1e7 / std::max(1e-6, zef_bench::thread_seconds() - start);
            const auto steps = static_cast<long>(workSeconds * stepsPerSecond);
            playPaced(period, reference,
                      [&](int b)
                      {
                          for (long i = 0; i < steps; ++i)
                              benchmark::DoNotOptimize(value = value * 1.0000001 + 1e-9);
                          return b < count;
                      });
        });
    fixedWork.join();

    const auto& processorTimes = times.processor;
    state.counters["blocks"] = static_cast<double>(processorTimes.size());
    state.counters["realtime_priority"] = times.realtimePriority ? 1.0 : 0.0;
    state.counters["core_percent"] = 100.0 * times.mean() / period;
    state.counters["p999_block_of_period"] = BlockTimes::quantile(processorTimes, 0.999) / period;
    state.counters["worst_block_of_period"] = BlockTimes::quantile(processorTimes, 1.0) / period;
    state.counters["worst_wall_of_period"] = BlockTimes::quantile(times.wall, 1.0) / period;
    state.counters["blocks_over_period"] = static_cast<double>(
        std::count_if(processorTimes.begin(), processorTimes.end(), [&](double t) { return t > period; }));
    state.counters["worst_over_mean"] =
        BlockTimes::quantile(processorTimes, 1.0) / std::max(1e-12, times.mean());
    state.counters["fixed_work_worst_over_mean"] =
        BlockTimes::quantile(reference.processor, 1.0) / std::max(1e-12, reference.mean());
}
} // namespace

BENCHMARK(BM_FullRigUnderChurn)
    ->ArgName("block")
    ->Arg(64)
    ->Arg(256)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
