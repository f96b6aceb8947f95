#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace zef_bench
{
inline constexpr double benchmark_sample_rate = 48000.0;

// Reports audio seconds processed per wall-clock second: a multiple of real time at 48 kHz.
inline void report_realtime(benchmark::State& state, std::int64_t frames_per_iteration)
{
    const auto frames = static_cast<double>(frames_per_iteration) * static_cast<double>(state.iterations());
    state.counters["x_realtime"] =
        benchmark::Counter(frames / benchmark_sample_rate, benchmark::Counter::kIsRate);
}

// The block sizes every audio benchmark runs at.
inline void audio_block_sizes(benchmark::internal::Benchmark* b)
{
    for (int block : {32, 64, 128, 512})
        b->Arg(block);
}
} // namespace zef_bench
