// The Linear model in its direct form (a short response) and its partitioned-FFT form (cabinet-length
// responses), mono, in place, as the model host runs it.
#include "bench_util.h"

#include "model_core/linear.h"

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
// Weights come from a fixed-seed normal draw scaled by exp(-4 d / taps), so the response decays
// from 1 at tap 0 to about e^-4 ≈ 0.018 at the end; with 256 taps, tap 128 is scaled by e^-2 ≈
// 0.135. Bias is off, so the weight list is exactly receptive_field long.
std::unique_ptr<zef::DSP> make_linear(int taps, const std::string& implementation, int block)
{
    std::mt19937 generator(1);
    std::normal_distribution<float> distribution(0.0f, 1.0f);
    std::vector<float> weights(static_cast<std::size_t>(taps));
    for (int d = 0; d < taps; ++d)
        weights[static_cast<std::size_t>(d)] =
            distribution(generator) * std::exp(-4.0f * static_cast<float>(d) / static_cast<float>(taps));
    const nlohmann::json document{
        {"version", "0.7.0"},
        {"architecture", "Linear"},
        {"config", {{"receptive_field", taps}, {"bias", false}, {"implementation", implementation}}},
        {"weights", weights}};
    auto model = zef::load_model_json(document);
    // Reset with the same block size the loop passes to process.
    model->reset(zef_bench::benchmark_sample_rate, block);
    return model;
}

void run(benchmark::State& state, int taps, const std::string& implementation)
{
    const int block = static_cast<int>(state.range(0));
    auto model = make_linear(taps, implementation, block);
    std::vector<float> samples(static_cast<std::size_t>(block));
    std::mt19937 generator(2);
    std::uniform_real_distribution<float> distribution(-0.5f, 0.5f);
    for (auto& sample : samples)
        sample = distribution(generator);
    // The first random block, restored after every pass so each iteration filters the same input.
    const std::vector<float> input = samples;
    // Input and output are the same pointer, so the model filters in place.
    float* channel[] = {samples.data()};
    for (auto _ : state)
    {
        model->process(channel, channel, block);
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
        // Keep the level steady instead of feeding the output back in.
        samples = input;
    }
    zef_bench::report_realtime(state, block);
}
} // namespace

// The direct form at 256 taps, and the FFT form at 2048 and 8192 taps, each over the shared audio
// block sizes.
BENCHMARK_CAPTURE(run, direct_256_taps, 256, std::string("direct"))->Apply(zef_bench::audio_block_sizes);
BENCHMARK_CAPTURE(run, fft_2048_taps, 2048, std::string("fft"))->Apply(zef_bench::audio_block_sizes);
BENCHMARK_CAPTURE(run, fft_8192_taps, 8192, std::string("fft"))->Apply(zef_bench::audio_block_sizes);
