#pragma once

#include <benchmark/benchmark.h>

namespace zef_bench
{
// The machine's single-core peak of single-precision multiply-adds per second with AVX2 FMA,
// measured once on first use (about a tenth of a second).
[[nodiscard]] double fma_peak_multiply_adds_per_second();

// Reports "fraction_of_peak": the share of that peak an iteration of this many multiply-adds uses.
inline void report_fraction_of_peak(benchmark::State& state, double multiply_adds_per_iteration)
{
    state.counters["fraction_of_peak"] =
        benchmark::Counter(multiply_adds_per_iteration / fma_peak_multiply_adds_per_second(),
                           benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace zef_bench
