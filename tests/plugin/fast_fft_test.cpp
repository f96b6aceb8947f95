/*
 * Checks FastFft against a plain double-precision DFT, and checks juce::dsp::FFT after
 * FastFft::registerWithJuce. The first test runs several orders on seeded noise. It covers
 * realForward (full and non-negative-half output), realInverse from a half spectrum, and perform
 * both ways, out of place and in place. The worst bin error must stay under a tolerance scaled by
 * the largest expected magnitude. The second test round-trips the largest order, then checks that
 * JUCE transforms at three orders match the definition in the same interleaved real/imaginary
 * layout and invert back to the samples.
 */
#include "engine/fast_fft.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
using Spectrum = std::vector<std::complex<double>>;

// The transform written out as its definition, in double precision.
Spectrum directDft(const Spectrum& x, bool inverse)
{
    const auto n = x.size();
    Spectrum result(n);
    // The forward transform uses e^(-i...) and the inverse uses e^(+i...); the inverse is also
    // divided by n further down.
    const double sign = inverse ? 1.0 : -1.0;
    for (std::size_t k = 0; k < n; ++k)
    {
        std::complex<double> sum = 0.0;
        for (std::size_t t = 0; t < n; ++t)
        {
            // Reducing k*t modulo n first keeps the angle within one turn, so cos and sin keep
            // their precision. For example, n=16 with k=t=5 gives 25%16=9, an angle of 9/16 of 2π.
            const double angle = sign * 2.0 * juce::MathConstants<double>::pi *
                                 static_cast<double>((k * t) % n) / static_cast<double>(n);
            sum += x[t] * std::complex<double>(std::cos(angle), std::sin(angle));
        }
        result[k] = inverse ? sum / static_cast<double>(n) : sum;
    }
    return result;
}

std::vector<float> noise(std::size_t count, unsigned seed)
{
    // A fixed seed makes each order's noise the same on every run, so failures reproduce.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> values(count);
    for (auto& v : values)
        v = uniform(random);
    return values;
}

// Largest magnitude in a spectrum, used to turn relativeTolerance into an absolute bound for that
// spectrum.
double largest(const Spectrum& values)
{
    double result = 0.0;
    for (const auto& v : values)
        result = std::max(result, std::abs(v));
    return result;
}

constexpr double relativeTolerance = 2e-6;
} // namespace

TEST(FastFft, RealAndComplexTransformsMatchTheDirectDft)
{
    for (const int order : {4, 5, 6, 8, 10, 11})
    {
        const FastFft fft(order);
        const int n = fft.size();
        // Draws 2n values: the first n serve as the real signal, and all 2n, taken in pairs, form
        // the n complex inputs.
        const auto samples = noise(static_cast<std::size_t>(2 * n), static_cast<unsigned>(order));

        // Real forward: the whole spectrum, or its non-negative half.
        Spectrum real(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            real[static_cast<std::size_t>(i)] = samples[static_cast<std::size_t>(i)];
        const auto expected = directDft(real, false);
        for (const bool onlyNonNegative : {false, true})
        {
            std::vector<float> data(samples.begin(), samples.begin() + n);
            // The upper half is padded with 7.0, which is not part of the signal. The transform
            // must ignore it as input and may overwrite it, since the results come back as
            // interleaved pairs across all 2n floats.
            data.resize(static_cast<std::size_t>(2 * n), 7.0f);
            fft.realForward(data.data(), onlyNonNegative);
            // The non-negative half holds DC through Nyquist, so n=16 gives 9 bins, with bin 8 the
            // Nyquist bin.
            const int bins = onlyNonNegative ? n / 2 + 1 : n;
            double error = 0.0;
            for (int k = 0; k < bins; ++k)
                error =
                    std::max(error, std::abs(std::complex<double>(data[static_cast<std::size_t>(2 * k)],
                                                                  data[static_cast<std::size_t>(2 * k + 1)]) -
                                             expected[static_cast<std::size_t>(k)]));
            EXPECT_LT(error, relativeTolerance * largest(expected)) << order << " " << onlyNonNegative;
        }

        // Real inverse from the non-negative half, whose first and last imaginary parts it ignores.
        const auto spectrum = directDft(real, false);
        // Floats past the half spectrum keep the filler 3.0, and the check below requires the
        // inverse to leave exactly zero there.
        std::vector<float> bins(static_cast<std::size_t>(2 * n), 3.0f);
        for (int k = 0; k <= n / 2; ++k)
        {
            bins[static_cast<std::size_t>(2 * k)] =
                static_cast<float>(spectrum[static_cast<std::size_t>(k)].real());
            bins[static_cast<std::size_t>(2 * k + 1)] =
                static_cast<float>(spectrum[static_cast<std::size_t>(k)].imag());
        }
        // The imaginary parts of DC (index 1) and Nyquist (index n+1, e.g. 17 for n=16) are zero
        // for a real signal. Setting them to junk proves realInverse ignores them.
        bins[1] = 5.0f;
        bins[static_cast<std::size_t>(n + 1)] = -4.0f;
        fft.realInverse(bins.data());
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(bins[static_cast<std::size_t>(i)], samples[static_cast<std::size_t>(i)], 2e-6)
                << order << " sample " << i;
        for (int i = n; i < 2 * n; ++i)
            ASSERT_EQ(bins[static_cast<std::size_t>(i)], 0.0f);

        // Complex, both ways, in place and apart.
        Spectrum values(static_cast<std::size_t>(n));
        std::vector<std::complex<float>> input(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
        {
            input[static_cast<std::size_t>(i)] = {samples[static_cast<std::size_t>(2 * i)],
                                                  samples[static_cast<std::size_t>(2 * i + 1)]};
            values[static_cast<std::size_t>(i)] = input[static_cast<std::size_t>(i)];
        }
        for (const bool inverse : {false, true})
        {
            const auto reference = directDft(values, inverse);
            std::vector<std::complex<float>> output(static_cast<std::size_t>(n));
            fft.perform(input.data(), output.data(), inverse);
            // In-place copy; the loop below requires bit-identical results to the out-of-place
            // call, not just closeness.
            auto inPlace = input;
            fft.perform(inPlace.data(), inPlace.data(), inverse);
            double error = 0.0;
            for (std::size_t k = 0; k < values.size(); ++k)
            {
                error = std::max(error, std::abs(std::complex<double>(output[k]) - reference[k]));
                EXPECT_EQ(output[k], inPlace[k]);
            }
            EXPECT_LT(error, relativeTolerance * largest(reference)) << order << " " << inverse;
        }
    }
}

TEST(FastFft, LargestSizeRoundTripsAndJuceTransformsUseTheSameLayout)
{
    const FastFft fft(FastFft::maxOrder);
    const int n = fft.size();
    const auto samples = noise(static_cast<std::size_t>(n), 3);
    std::vector<float> data(samples);
    // resize zero-fills the second half so the interleaved spectrum has room.
    data.resize(static_cast<std::size_t>(2 * n));
    fft.realForward(data.data(), true);
    fft.realInverse(data.data());
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(data[static_cast<std::size_t>(i)], samples[static_cast<std::size_t>(i)], 1e-5) << i;

    // Every size juce::dsp::FFT hands out, ours or JUCE's own outside our range, agrees with the
    // definition in JUCE's layout.
    ASSERT_TRUE(FastFft::registerWithJuce());
    for (const int order : {2, 8, 10})
    {
        const juce::dsp::FFT juceFft(order);
        const int size = juceFft.getSize();
        Spectrum real(static_cast<std::size_t>(size));
        // JUCE's real-only forward transform needs a buffer of 2*size floats; here the second half
        // starts at zero.
        std::vector<float> buffer(static_cast<std::size_t>(2 * size), 0.0f);
        for (int i = 0; i < size; ++i)
            real[static_cast<std::size_t>(i)] = buffer[static_cast<std::size_t>(i)] =
                samples[static_cast<std::size_t>(i)];
        const auto expected = directDft(real, false);
        juceFft.performRealOnlyForwardTransform(buffer.data());
        double error = 0.0;
        for (int k = 0; k < size; ++k)
            error =
                std::max(error, std::abs(std::complex<double>(buffer[static_cast<std::size_t>(2 * k)],
                                                              buffer[static_cast<std::size_t>(2 * k + 1)]) -
                                         expected[static_cast<std::size_t>(k)]));
        EXPECT_LT(error, relativeTolerance * largest(expected)) << order;
        // Inverts the full interleaved spectrum in place; the signal comes back in the first size
        // floats.
        juceFft.performRealOnlyInverseTransform(buffer.data());
        for (int i = 0; i < size; ++i)
            ASSERT_NEAR(buffer[static_cast<std::size_t>(i)], samples[static_cast<std::size_t>(i)], 2e-6)
                << order;
    }
}
