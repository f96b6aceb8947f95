#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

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

// Seconds of processor time this thread has used. Time the thread spends waiting while another
// process has the core does not count, so figures stay comparable on a busy machine.
inline double thread_seconds() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Adds up the thread's processor time over many short intervals, less the cost of reading the
// clock (measured once, the least of many empty intervals), which would otherwise swell intervals
// of a few microseconds.
class Stopwatch
{
public:
    Stopwatch()
    {
        static const double overhead = []
        {
            double least = 1.0;
            for (int i = 0; i < 2000; ++i)
            {
                const double start = thread_seconds();
                least = std::min(least, thread_seconds() - start);
            }
            return least;
        }();
        overhead_ = overhead;
    }

    void start() noexcept { started_ = thread_seconds(); }
    void stop() noexcept { total_ += std::max(0.0, thread_seconds() - started_ - overhead_); }
    [[nodiscard]] double seconds() const noexcept { return total_; }

private:
    double overhead_ = 0.0;
    double started_ = 0.0;
    double total_ = 0.0;
};

// The block sizes every audio benchmark runs at.
inline void audio_block_sizes(benchmark::internal::Benchmark* b)
{
    for (int block : {32, 64, 128, 512})
        b->Arg(block);
}
} // namespace zef_bench
