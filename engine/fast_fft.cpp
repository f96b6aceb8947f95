/*
 * Implements FastFft's complex and real transforms with AVX2 and FMA intrinsics and plugs them
 * into juce::dsp::FFT. A Plan holds one size's bit-reversal swaps and stage twiddles. Its forward
 * pass runs the swaps, then a radix-4 first pass, then vectorised radix-2 stages, all in place.
 * The complex transform uses the full-size plan and gets its inverse by conjugating before and
 * after. The real transforms run the half-size plan on samples paired into complex values, and
 * splitHalves converts that result to the real spectrum or back.
 */
#include "engine/fast_fft.h"

#include <juce_dsp/juce_dsp.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#if !defined(__AVX2__) || !defined(__FMA__)
#error "fast_fft.cpp needs AVX2 and FMA, the release builds' baseline"
#endif

namespace
{
using Complex = std::complex<float>;

__m256 conjugate(__m256 v) noexcept
{
    // Flips the sign of every odd float, which holds the imaginary part of one of the four
    // interleaved complex values.
    return _mm256_xor_ps(v, _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f));
}

// The four complex values in reverse order.
__m256 reversed(__m256 v) noexcept
{
    // Each complex value fills one 64-bit lane, and control 0x1B orders the lanes 3, 2, 1, 0.
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), 0x1B));
}

// a w for four interleaved complex pairs, w given as its real parts and imaginary parts, each
// duplicated into both lanes of a value.
__m256 multiply(__m256 a, __m256 wReal, __m256 wImag) noexcept
{
    // fmaddsub subtracts in even lanes and adds in odd ones. With a = (ar, ai) and its swap (ai,
    // ar), the real lane gets ar wr - ai wi and the imaginary lane gets ai wr + ar wi.
    return _mm256_fmaddsub_ps(a, wReal, _mm256_mul_ps(_mm256_permute_ps(a, 0xB1), wImag));
}

__m256 multiply(__m256 a, __m256 w) noexcept
{
    // Takes w as four interleaved complex values and duplicates their real parts and their
    // imaginary parts into both lanes.
    return multiply(a, _mm256_moveldup_ps(w), _mm256_movehdup_ps(w));
}

// Reverses the lowest bits bits of value: with bits = 3, 1 (001) becomes 4 (100) and 6 (110)
// becomes 3 (011).
int bitReversed(int value, int bits) noexcept
{
    int result = 0;
    for (int b = 0; b < bits; ++b)
        result |= ((value >> b) & 1) << (bits - 1 - b);
    return result;
}
} // namespace

void FastFft::Plan::build(int points)
{
    size = points;
    // bits ends as log2 of points when points is a power of two.
    int bits = 0;
    while ((1 << bits) < points)
        ++bits;
    swaps.clear();
    // Only pairs with i < r are kept, so each exchange is listed once and indices that reverse to
    // themselves are skipped. For 8 points this leaves the pairs 1-4 and 3-6.
    for (int i = 0; i < points; ++i)
        if (const int r = bitReversed(i, bits); i < r)
        {
            swaps.push_back(static_cast<std::uint32_t>(i));
            swaps.push_back(static_cast<std::uint32_t>(r));
        }
    twiddles.clear();
    // Covers the stages with half-span h from 4 up to points / 2. Each group of four butterflies
    // stores 16 floats, so a stage stores 4 h floats, the step forward takes between stages. For
    // 16 points that is 16 floats for h = 4 and 32 for h = 8.
    for (int h = 4; h < points; h *= 2)
        for (int j = 0; j < h; j += 4)
        {
            double re[4], im[4];
            for (int q = 0; q < 4; ++q)
            {
                // The twiddle of butterfly j + q in a stage spanning 2 h values is exp(-i pi (j +
                // q) / h).
                const double angle = -juce::MathConstants<double>::pi * (j + q) / h;
                re[q] = std::cos(angle);
                im[q] = std::sin(angle);
            }
            for (int q = 0; q < 8; ++q)
                twiddles.push_back(static_cast<float>(re[q / 2]));
            for (int q = 0; q < 8; ++q)
                twiddles.push_back(static_cast<float>(im[q / 2]));
        }
}

// Decimation in time: bit-reversed order, the first two radix-2 stages as one radix-4 pass on each
// group of four values, then one pass per further stage, four butterflies at a time.
void FastFft::Plan::forward(float* data) const noexcept
{
    // Each complex value is eight bytes, so the swaps move whole values as 64-bit words.
    auto* values = reinterpret_cast<std::uint64_t*>(data);
    for (std::size_t s = 0; s < swaps.size(); s += 2)
        std::swap(values[swaps[s]], values[swaps[s + 1]]);

    // Negating only the last float of (a2.re, a2.im, a3.im, a3.re) turns a3 = (x, y) into (y, -x),
    // which is -i a3.
    const __m128 lastImagSign = _mm_setr_ps(0.0f, 0.0f, 0.0f, -0.0f);
    // Assumes size is a multiple of four. The group becomes X0 = a0 + a2, X1 = a1 - i a3, X2 = a0
    // - a2, X3 = a1 + i a3, which is the size-4 DFT of the reordered values.
    for (int g = 0; g < size; g += 4)
    {
        float* x = data + 2 * g;
        const __m128 p = _mm_loadu_ps(x);
        const __m128 q = _mm_loadu_ps(x + 4);
        const __m128 even = _mm_shuffle_ps(p, q, _MM_SHUFFLE(1, 0, 1, 0));               // x0, x2
        const __m128 odd = _mm_shuffle_ps(p, q, _MM_SHUFFLE(3, 2, 3, 2));                // x1, x3
        const __m128 sums = _mm_add_ps(even, odd);                                       // a0, a2
        const __m128 differences = _mm_sub_ps(even, odd);                                // a1, a3
        const __m128 left = _mm_shuffle_ps(sums, differences, _MM_SHUFFLE(1, 0, 1, 0));  // a0, a1
        const __m128 right = _mm_shuffle_ps(sums, differences, _MM_SHUFFLE(3, 2, 3, 2)); // a2, a3
        // a2, -i a3
        const __m128 turned = _mm_xor_ps(_mm_shuffle_ps(right, right, _MM_SHUFFLE(2, 3, 1, 0)), lastImagSign);
        _mm_storeu_ps(x, _mm_add_ps(left, turned));
        _mm_storeu_ps(x + 4, _mm_sub_ps(left, turned));
    }

    const float* stageTwiddles = twiddles.data();
    for (int h = 4; h < size; h *= 2)
    {
        // Within each block of 2 h values, value j of the top half pairs with value j + h. The
        // twiddle pointer restarts in every block because the twiddles depend only on j.
        for (int block = 0; block < size; block += 2 * h)
        {
            const float* w = stageTwiddles;
            for (int j = 0; j < h; j += 4, w += 16)
            {
                float* top = data + 2 * (block + j);
                float* bottom = top + 2 * h;
                const __m256 a = _mm256_loadu_ps(top);
                const __m256 b =
                    multiply(_mm256_loadu_ps(bottom), _mm256_loadu_ps(w), _mm256_loadu_ps(w + 8));
                _mm256_storeu_ps(top, _mm256_add_ps(a, b));
                _mm256_storeu_ps(bottom, _mm256_sub_ps(a, b));
            }
        }
        // Skips this stage's h / 4 groups of 16 floats to reach the next stage's twiddles.
        stageTwiddles += 4 * h;
    }
}

// The full plan serves perform and the half plan serves the real transforms. Split twiddles are
// needed for k = 0 .. m / 2 with m = n / 2, which is m / 2 + 1 complex values, exactly the m + 2
// floats allocated.
FastFft::FastFft(int order)
    : n(1 << order)
{
    jassert(order >= minOrder && order <= maxOrder);
    full.build(n);
    half.build(n / 2);
    const int m = n / 2;
    splitTwiddles.resize(static_cast<std::size_t>(m + 2));
    for (int k = 0; k <= m / 2; ++k)
    {
        // -i/2 exp(-2 pi i k / n)
        const double angle = -2.0 * juce::MathConstants<double>::pi * k / n;
        // -i/2 (cos a + i sin a) equals (sin a) / 2 - i (cos a) / 2, which is why the real part
        // comes from the sine and the imaginary part from the negated cosine.
        splitTwiddles[static_cast<std::size_t>(2 * k)] = static_cast<float>(0.5 * std::sin(angle));
        splitTwiddles[static_cast<std::size_t>(2 * k + 1)] = static_cast<float>(-0.5 * std::cos(angle));
    }
}

// With Z the half-size transform of the samples taken in pairs as complex values, bins k and m - k
// of the real transform: X[k] = H + V D, X[m - k] = conj(H - V D), where H = (Z[k] + conj Z[m - k]) / 2,
// D = Z[k] - conj Z[m - k] and V = -i/2 exp(-2 pi i k / n). On conjugated bins the same step gives
// half the inverse's input. Pairs k = 1 .. m/2, in place; bin 0 is the caller's.
void FastFft::splitHalves(float* data) const noexcept
{
    const int m = n / 2;
    const __m256 halfValue = _mm256_set1_ps(0.5f);
    int k = 1;
    // Each step handles bins k .. k + 3 with their partners m - k - 3 .. m - k. The bound keeps
    // the two ranges apart, so no bin is both read and written in one step. For n = 32 (m = 16),
    // bins 1..4 and 12..15 go through here, and the scalar loop takes 5..8. For n = 16 every pair
    // is scalar.
    for (; k + 3 <= m / 2 - 1; k += 4)
    {
        float* low = data + 2 * k;
        float* high = data + 2 * (m - k - 3);
        const __m256 zk = _mm256_loadu_ps(low);
        // Loading four bins from m - k - 3 and reversing them puts bin m - k in the first lane,
        // lined up with bin k.
        const __m256 zm = conjugate(reversed(_mm256_loadu_ps(high)));
        const __m256 h = _mm256_mul_ps(halfValue, _mm256_add_ps(zk, zm));
        const __m256 vd = multiply(_mm256_sub_ps(zk, zm), _mm256_loadu_ps(splitTwiddles.data() + 2 * k));
        _mm256_storeu_ps(low, _mm256_add_ps(h, vd));
        _mm256_storeu_ps(high, reversed(conjugate(_mm256_sub_ps(h, vd))));
    }
    auto* bins = reinterpret_cast<Complex*>(data);
    const auto* v = reinterpret_cast<const Complex*>(splitTwiddles.data());
    // Ends at k = m / 2, where k and m - k are the same bin. The second store overwrites the first
    // there, and both were computed from values read beforehand.
    for (; k <= m / 2; ++k)
    {
        const Complex zk = bins[k];
        const Complex zm = std::conj(bins[m - k]);
        const Complex h = 0.5f * (zk + zm);
        const Complex vd = (zk - zm) * v[k];
        bins[k] = h + vd;
        bins[m - k] = std::conj(h - vd);
    }
}

void FastFft::perform(const Complex* input, Complex* output, bool inverse) const noexcept
{
    // The transform then works in place on output.
    if (input != output)
        std::memmove(output, input, sizeof(Complex) * static_cast<std::size_t>(n));
    auto* data = reinterpret_cast<float*>(output);
    // The inverse is computed as conj(F(conj x)) / n. The input is conjugated first, and after the
    // forward plan the factors (1/n, -1/n) conjugate back and scale in one multiply.
    if (inverse)
        for (int i = 0; i < 2 * n; i += 8)
            _mm256_storeu_ps(data + i, conjugate(_mm256_loadu_ps(data + i)));
    full.forward(data);
    if (inverse)
    {
        const float scale = 1.0f / static_cast<float>(n);
        const __m256 factors = _mm256_setr_ps(scale, -scale, scale, -scale, scale, -scale, scale, -scale);
        for (int i = 0; i < 2 * n; i += 8)
            _mm256_storeu_ps(data + i, _mm256_mul_ps(_mm256_loadu_ps(data + i), factors));
    }
}

void FastFft::realForward(float* data, bool onlyNonNegative) const noexcept
{
    const int m = n / 2;
    // The n real samples are read as m = n / 2 complex values x[2j] + i x[2j+1], so the half-size
    // plan does the work.
    half.forward(data);
    // Z[0] is saved because splitHalves leaves bin 0 alone. Its real part sums the even samples
    // and its imaginary part the odd ones, so X[0] = re + im and bin m, stored at data[n], is re -
    // im, both real.
    const float re = data[0];
    const float im = data[1];
    splitHalves(data);
    data[0] = re + im;
    data[1] = 0.0f;
    data[n] = re - im;
    data[n + 1] = 0.0f;
    if (onlyNonNegative)
        return;
    // The negative frequencies: X[n - k] = conj X[k].
    int k = 1;
    // Mirrors bins k..k+3 into n-k-3..n-k four at a time, then the scalar tail finishes up to m -
    // 1.
    for (; k + 3 <= m - 1; k += 4)
        _mm256_storeu_ps(data + 2 * (n - k - 3), reversed(conjugate(_mm256_loadu_ps(data + 2 * k))));
    for (; k < m; ++k)
    {
        data[2 * (n - k)] = data[2 * k];
        data[2 * (n - k) + 1] = -data[2 * k + 1];
    }
}

void FastFft::realInverse(float* data) const noexcept
{
    const int m = n / 2;
    // Bins 0 and m are saved first. The conjugation loop covers only the first n floats, which is
    // bins 0..m-1, and bin m is used only through last.
    const float first = data[0];
    const float last = data[n];
    for (int i = 0; i + 8 <= n; i += 8)
        _mm256_storeu_ps(data + i, conjugate(_mm256_loadu_ps(data + i)));
    splitHalves(data);
    // Undoes realForward's re + im and re - im, in conjugated form: re is half the sum of the two
    // real bins, and the negated im is half their difference.
    data[0] = 0.5f * (first + last);
    data[1] = -0.5f * (first - last);
    half.forward(data);
    // The factors (s, -s) conjugate the result back and scale it by 2/n, 0.125 for n = 16. Only
    // the first n floats hold samples, and the rest are then zeroed.
    const float scale = 2.0f / static_cast<float>(n);
    const __m256 factors = _mm256_setr_ps(scale, -scale, scale, -scale, scale, -scale, scale, -scale);
    for (int i = 0; i < n; i += 8)
        _mm256_storeu_ps(data + i, _mm256_mul_ps(_mm256_loadu_ps(data + i), factors));
    std::fill(data + n, data + 2 * n, 0.0f);
    (void)m;
}

// ------------------------------------------------------------------------------------------------
// juce::dsp::FFT picks the engine of highest priority that takes an order. Its engine interface is
// declared in juce_FFT.h and defined in juce_FFT.cpp; the definitions below repeat JUCE's exactly.

namespace juce::dsp
{
struct FFT::Instance
{
    virtual ~Instance() = default;
    virtual void perform(const Complex<float>* input, Complex<float>* output,
                         bool inverse) const noexcept = 0;
    virtual void performRealOnlyForwardTransform(float*, bool) const noexcept = 0;
    virtual void performRealOnlyInverseTransform(float*) const noexcept = 0;
};

struct FFT::Engine
{
    // Each engine adds itself to the shared list on construction, and the list is sorted again so
    // that the highest priority comes first.
    Engine(int priorityToUse)
        : enginePriority(priorityToUse)
    {
        auto& list = getEngines();
        list.add(this);
        std::sort(list.begin(), list.end(),
                  [](Engine* a, Engine* b) { return b->enginePriority < a->enginePriority; });
    }

    virtual ~Engine() = default;

    virtual FFT::Instance* create(int order) const = 0;

    // The first engine in priority order whose create returns non-null wins. JuceFastFft returns
    // null outside orders 4 to 17, so other sizes fall through to the next engine.
    static FFT::Instance* createBestEngineForPlatform(int order)
    {
        for (auto* engine : getEngines())
            if (auto* instance = engine->create(order))
                return instance;

        jassertfalse;
        return nullptr;
    }

private:
    static Array<Engine*>& getEngines()
    {
        static Array<Engine*> engines;
        return engines;
    }

    int enginePriority;
};

template <typename InstanceToUse> struct FFT::EngineImpl : public FFT::Engine
{
    EngineImpl()
        : FFT::Engine(InstanceToUse::priority)
    {
    }
    FFT::Instance* create(int order) const override { return InstanceToUse::create(order); }
};
} // namespace juce::dsp

namespace
{
struct JuceFastFft final : public juce::dsp::FFT::Instance
{
    // Above JUCE's generic fallback (-1), below its vendor libraries.
    static constexpr int priority = 2;

    // Returning null for an order outside the range lets createBestEngineForPlatform move on to
    // the next engine.
    static JuceFastFft* create(int order)
    {
        return order >= FastFft::minOrder && order <= FastFft::maxOrder ? new JuceFastFft(order) : nullptr;
    }

    explicit JuceFastFft(int order)
        : fft(order)
    {
    }

    // Each override forwards to one FastFft, which its const transforms leave unchanged.
    void perform(const juce::dsp::Complex<float>* input, juce::dsp::Complex<float>* output,
                 bool inverse) const noexcept override
    {
        fft.perform(input, output, inverse);
    }

    void performRealOnlyForwardTransform(float* data, bool onlyNonNegative) const noexcept override
    {
        fft.realForward(data, onlyNonNegative);
    }

    void performRealOnlyInverseTransform(float* data) const noexcept override { fft.realInverse(data); }

    FastFft fft;
};
} // namespace

// The function-local static is built on the first call only, and its Engine base constructor adds
// it to JUCE's list. Later calls find it already built and just return true.
bool FastFft::registerWithJuce()
{
    static const juce::dsp::FFT::EngineImpl<JuceFastFft> engine;
    return true;
}
