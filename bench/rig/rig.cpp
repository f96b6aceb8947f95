// The whole rig through AudioEngine at 48 kHz, as a multiple of real time and as a share of one core:
// the default rig (the default parameters, amplifier A and its cabinet) and a heavy rig (two
// amplifiers, two cabinets, the capture pedal and the drive capture, every effect on). The captures
// are WaveNets of the A2 shape, written by this benchmark, at 3 or 8 channels; at 8 they run the
// 512-bit kernels where the processor has them, and the heavy rig is measured without them too.

#include "bench_util.h"
#include "engine/audio_engine.h"
#include "engine/zef_model_processor.h"
#include "model_core/a2_fast_model.h"
#include "processor/parameter_mapping.h"
#include "processor/parameter_state.h"
#include "rig_files.h"
#include "tests/support/silent_processor.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = zef_bench::benchmark_sample_rate;

std::unique_ptr<Model::IModelProcessor> loadModel(const juce::File& file, int blockSize)
{
    auto processor = std::make_unique<Model::ZefModelProcessor>();
    processor->prepare(sampleRate, blockSize);
    if (processor->loadModelFile(file.getFullPathName()).isNotEmpty())
        return nullptr;
    return processor;
}

struct Rig
{
    zef_test::SilentProcessor processor{"RigBench"};
    ParameterState state{processor};
    ParameterMapping mapping{state.apvts};
    AudioEngine engine;

    void set(const char* id, float value)
    {
        auto* parameter = state.apvts.getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }
};

// The default rig, or the heavy one. Returns an error text, empty when the rig is complete.
juce::String buildRig(Rig& rig, bool heavy, int channels, int blockSize)
{
    auto& engine = rig.engine;
    if (heavy)
    {
        // Without captures a dual-amplifier mixer would silence everything.
        rig.set("amp_mode", channels > 0 ? 1.0f : 0.0f);
        rig.set("cab_mode", 1.0f);
        rig.set("ts9_bypass", 1.0f);
        rig.set("pedal_zef_bypass", 1.0f);
        for (const char* id : {"comp_bypass", "pitch_bypass", "phaser_bypass", "flanger_bypass",
                               "trem_bypass", "mod_bypass", "boost_bypass", "wah_bypass", "eq_bypass",
                               "peq_bypass", "mb_bypass", "delay_bypass", "reverb_bypass", "gate_post"})
            rig.set(id, 1.0f);
        rig.set("pitch_semitones", 7.0f);
        rig.set("reverb_algo", 1.0f); // the spring, the costliest reverb
        rig.set("delay_mode", 3.0f);  // ping-pong
        // Eight slots: every pedal but the two cheapest (boost and tremolo, a few operations a sample).
        (void)ParameterMapping::setPedalChainOrder("comp,ts9,zef,wah,pitch,phaser,flanger,chorus", rig.state,
                                                   engine);
    }
    rig.mapping.syncParametersToEngine(engine, nullptr);
    engine.prepare(sampleRate, blockSize, 2);

    const auto install = [&](auto swap, unsigned seed) -> bool
    {
        if (channels == 0)
            return true; // the effects and cabinets alone
        auto model = loadModel(zef_bench::a2_capture(channels, seed), blockSize);
        if (model == nullptr)
            return false;
        (void)(engine.*swap)(std::move(model));
        return true;
    };
    if (!install(&AudioEngine::swapAmpModel, 1))
        return "the amplifier model did not load";
    engine.cabA.load(zef_bench::cabinet_response(1));
    if (heavy)
    {
        if (!install(&AudioEngine::swapAmpBModel, 2) || !install(&AudioEngine::swapZefPedalModel, 3) ||
            !install(&AudioEngine::swapDriveModel, 4))
            return "a capture did not load";
        engine.cabB.load(zef_bench::cabinet_response(2));
        engine.cabBEnabled = true;
    }
    return {};
}

std::vector<float> guitarSignal(int count)
{
    std::vector<float> samples(static_cast<size_t>(count));
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    for (int i = 0; i < count; ++i)
    {
        const double t = i / sampleRate;
        // A decaying pluck every half second over an open chord.
        const double envelope = std::exp(-std::fmod(t, 0.5) * 6.0);
        samples[static_cast<size_t>(i)] =
            static_cast<float>(envelope *
                               (0.2 * std::sin(2.0 * juce::MathConstants<double>::pi * 82.41 * t) +
                                0.1 * std::sin(2.0 * juce::MathConstants<double>::pi * 123.47 * t) +
                                0.08 * std::sin(2.0 * juce::MathConstants<double>::pi * 196.0 * t))) +
            noise(random);
    }
    return samples;
}

// Args: block size, channels of the captures (0: no captures, the effects and cabinets alone), heavy
// (0 or 1).
void BM_Rig(benchmark::State& state)
{
    const auto blockSize = static_cast<int>(state.range(0));
    const auto channels = static_cast<int>(state.range(1));
    const bool heavy = state.range(2) != 0;
    const juce::ScopedNoDenormals noDenormals;

    Rig rig;
    if (const auto error = buildRig(rig, heavy, channels, blockSize); error.isNotEmpty())
    {
        state.SkipWithError(error.toRawUTF8());
        return;
    }

    const auto input = guitarSignal(static_cast<int>(sampleRate) * 2);
    juce::AudioBuffer<float> buffer(2, blockSize);
    size_t offset = 0;
    const auto playBlock = [&]
    {
        buffer.copyFrom(0, 0, input.data() + offset, blockSize);
        buffer.clear(1, 0, blockSize);
        rig.mapping.syncParametersToEngine(rig.engine, nullptr);
        rig.engine.process(buffer);
        offset = (offset + static_cast<size_t>(blockSize)) % (input.size() - static_cast<size_t>(blockSize));
    };

    // The cabinets' convolvers take their responses on a background thread: play until they have.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline)
    {
        for (int i = 0; i < 50; ++i)
            playBlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // The share of a core is the audio thread's own processor time: on a busy machine the time it
    // waits while other processes have the core is not the rig's.
    const double start = zef_bench::thread_seconds();
    for (auto _ : state)
    {
        playBlock();
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    const double processorSeconds = zef_bench::thread_seconds() - start;
    zef_bench::report_realtime(state, blockSize);
    const double audioSeconds =
        static_cast<double>(blockSize) * static_cast<double>(state.iterations()) / sampleRate;
    state.counters["core_percent"] = 100.0 * processorSeconds / audioSeconds;
    state.counters["cabinets"] =
        (rig.engine.cabA.isLoaded() ? 1.0 : 0.0) + (rig.engine.cabB.isLoaded() ? 1.0 : 0.0);
    state.counters["peak"] = rig.engine.outputPeak.load();
}

void rigArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"block", "channels", "heavy"});
    for (const int heavy : {0, 1})
        for (const int channels : {0, 3, 8})
            for (const int block : {64, 512})
                b->Args({block, channels, heavy});
}

// The heavy rig with the captures held to their 256-bit kernels, as on a processor without 512-bit
// vectors.
void BM_RigNarrowKernels(benchmark::State& state)
{
    zef::wavenet::a2_fast::allow_wide_vectors(false);
    BM_Rig(state);
    zef::wavenet::a2_fast::allow_wide_vectors(true);
}

// The tuner's analysis (about a million multiply-adds per reading), spread over the blocks it reads.
void BM_Tuner(benchmark::State& state)
{
    const auto blockSize = static_cast<int>(state.range(0));
    TunerBlock tuner;
    tuner.prepare(sampleRate);
    tuner.enabled = true;
    const auto input = guitarSignal(static_cast<int>(sampleRate));
    juce::AudioBuffer<float> buffer(1, blockSize);
    size_t offset = 0;
    for (auto _ : state)
    {
        buffer.copyFrom(0, 0, input.data() + offset, blockSize);
        tuner.process(buffer);
        offset = (offset + static_cast<size_t>(blockSize)) % (input.size() - static_cast<size_t>(blockSize));
        benchmark::DoNotOptimize(tuner.detectedHz.load());
    }
    zef_bench::report_realtime(state, blockSize);
}
} // namespace

BENCHMARK(BM_Rig)->Apply(rigArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RigNarrowKernels)
    ->ArgNames({"block", "channels", "heavy"})
    ->Args({64, 8, 1})
    ->Args({512, 8, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tuner)->Arg(64)->Arg(512);
