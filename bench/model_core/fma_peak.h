#pragma once

#include "bench_util.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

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

// Runs the peak loop for `rounds` rounds of its multiply-adds.
void run_fma_rounds(std::int64_t rounds);
inline constexpr std::int64_t fma_multiply_adds_per_round = 96;

// Measures work against the peak loop in the same run: for each iteration of the work the loop
// runs as many multiply-adds (beside it, or right after the work), so both see the same clock
// speed and machine load, and the fraction of peak is the ratio of the two processor times.
class SameRunPeak
{
public:
    explicit SameRunPeak(double multiply_adds_per_iteration)
        : rounds_(std::max<std::int64_t>(
              1, static_cast<std::int64_t>(multiply_adds_per_iteration / fma_multiply_adds_per_round)))
        , multiply_adds_(multiply_adds_per_iteration)
    {
    }

    // Runs the loop for as many iterations at once, right after the work (for work whose
    // iterations are too short to time one by one).
    void run_after(std::int64_t iterations)
    {
        stopwatch_.start();
        run_fma_rounds(rounds_ * iterations);
        stopwatch_.stop();
        slices_ += iterations;
    }

    // Once per iteration, outside the work's own timing.
    void run_slice()
    {
        stopwatch_.start();
        run_fma_rounds(rounds_);
        stopwatch_.stop();
        ++slices_;
    }

    // The share of the peak that `work_seconds` over `iterations` iterations of the work used.
    [[nodiscard]] double fraction(double work_seconds, std::int64_t iterations) const
    {
        if (slices_ == 0 || work_seconds <= 0.0 || iterations <= 0)
            return 0.0;
        const double peak_rate =
            static_cast<double>(rounds_ * fma_multiply_adds_per_round * slices_) / stopwatch_.seconds();
        const double work_rate = multiply_adds_ * static_cast<double>(iterations) / work_seconds;
        return work_rate / peak_rate;
    }

private:
    std::int64_t rounds_;
    double multiply_adds_;
    Stopwatch stopwatch_;
    std::int64_t slices_ = 0;
};
} // namespace zef_bench
