// The general WaveNet on the A2 shape (one array of 23 layers, 3 or 8 channels, LeakyReLU, no
// gating) at the audio block sizes, as a multiple of real time and as a fraction of the machine's
// single-core multiply-add peak.
#include "bench_models.h"
#include "bench_util.h"
#include "fma_peak.h"

#include "model_core/dsp.h"

#include <benchmark/benchmark.h>

namespace
{
void BM_WaveNetA2(benchmark::State& state, int channels)
{
    zef::register_builtin_config_parsers();
    const auto weights = zef_bench::random_weights(zef_bench::a2_weight_count(channels), 7, 0.2f);
    const auto model =
        zef::load_model_json(zef_bench::model_document("WaveNet", zef_bench::a2_config(channels), weights));
    zef_bench::run_mono_blocks(state, *model);
    zef_bench::report_fraction_of_peak(
        state, static_cast<double>(zef_bench::a2_multiply_adds_per_sample(channels) * state.range(0)));
}

BENCHMARK_CAPTURE(BM_WaveNetA2, channels_3, 3)->Apply(zef_bench::audio_block_sizes);
BENCHMARK_CAPTURE(BM_WaveNetA2, channels_8, 8)->Apply(zef_bench::audio_block_sizes);
} // namespace
