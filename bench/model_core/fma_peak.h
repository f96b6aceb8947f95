#pragma once

namespace zef_bench
{
// The machine's single-core peak of single-precision multiply-adds per second with AVX2 FMA,
// measured once on first use (about a tenth of a second).
[[nodiscard]] double fma_peak_multiply_adds_per_second();
} // namespace zef_bench
