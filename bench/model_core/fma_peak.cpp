// The single-core multiply-add peak with AVX2, so the model benchmarks can say what fraction of
// the machine they use and compare across machines.
#include "fma_peak.h"

#include "bench_util.h"

#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#if !defined(__AVX2__) || !defined(__FMA__)
#error "fma_peak.cpp measures AVX2 FMA throughput and must be compiled with AVX2 and FMA enabled"
#endif

namespace
{
constexpr int accumulators = 12;
constexpr std::int64_t multiply_adds_per_round = accumulators * 8;
static_assert(multiply_adds_per_round == zef_bench::fma_multiply_adds_per_round);

// Twelve independent chains keep both FMA ports busy despite the instruction's latency; nothing
// touches memory inside the loop.
float run_rounds(std::int64_t rounds, float seed)
{
    const __m256 a = _mm256_set1_ps(0.9999999f);
    const __m256 b = _mm256_set1_ps(1e-7f);
    __m256 acc[accumulators];
    for (int i = 0; i < accumulators; ++i)
        acc[i] = _mm256_set1_ps(seed + static_cast<float>(i));
    for (std::int64_t r = 0; r < rounds; ++r)
    {
        acc[0] = _mm256_fmadd_ps(acc[0], a, b);
        acc[1] = _mm256_fmadd_ps(acc[1], a, b);
        acc[2] = _mm256_fmadd_ps(acc[2], a, b);
        acc[3] = _mm256_fmadd_ps(acc[3], a, b);
        acc[4] = _mm256_fmadd_ps(acc[4], a, b);
        acc[5] = _mm256_fmadd_ps(acc[5], a, b);
        acc[6] = _mm256_fmadd_ps(acc[6], a, b);
        acc[7] = _mm256_fmadd_ps(acc[7], a, b);
        acc[8] = _mm256_fmadd_ps(acc[8], a, b);
        acc[9] = _mm256_fmadd_ps(acc[9], a, b);
        acc[10] = _mm256_fmadd_ps(acc[10], a, b);
        acc[11] = _mm256_fmadd_ps(acc[11], a, b);
    }
    __m256 sum = acc[0];
    for (int i = 1; i < accumulators; ++i)
        sum = _mm256_add_ps(sum, acc[i]);
    return _mm256_cvtss_f32(sum);
}

void BM_FmaPeak(benchmark::State& state)
{
    constexpr std::int64_t rounds = 1 << 20;
    for (auto _ : state)
    {
        // An opaque start value, so the loop cannot be hoisted out of the timing loop.
        float seed = 1.0f;
        benchmark::DoNotOptimize(seed);
        benchmark::DoNotOptimize(run_rounds(rounds, seed));
    }
    state.counters["multiply_adds_per_second"] = benchmark::Counter(
        static_cast<double>(rounds * multiply_adds_per_round), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FmaPeak);
} // namespace

namespace zef_bench
{
void run_fma_rounds(std::int64_t rounds)
{
    float seed = 1.0f;
    benchmark::DoNotOptimize(seed);
    benchmark::DoNotOptimize(run_rounds(rounds, seed));
}

double fma_peak_multiply_adds_per_second()
{
    static const double peak = []
    {
        constexpr std::int64_t rounds = 1 << 22;
        double best = 0.0;
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            float seed = 1.0f;
            benchmark::DoNotOptimize(seed);
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(run_rounds(rounds, seed));
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            best = std::max(best, static_cast<double>(rounds * multiply_adds_per_round) / elapsed.count());
        }
        return best;
    }();
    return peak;
}
} // namespace zef_bench
