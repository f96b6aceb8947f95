#pragma once

#include <complex>
#include <cstdint>
#include <vector>

// A power-of-two FFT vectorised with AVX2, for juce::dsp::FFT: on platforms where JUCE has no vendor
// library it falls back to a generic complex transform several times slower, and the cabinets'
// convolution spends most of its time there. registerWithJuce makes every juce::dsp::FFT of a size
// this class takes (16 to 131072 points) use it; the data layouts and scaling are JUCE's.
//
// An instance is immutable after construction: its transforms may run on several threads at once.
class FastFft
{
public:
    static constexpr int minOrder = 4;
    static constexpr int maxOrder = 17;

    // Any thread; allocates. minOrder <= order <= maxOrder.
    explicit FastFft(int order);

    [[nodiscard]] int size() const noexcept { return n; }

    // Complex transform of size(), input and output equal or apart; the inverse is scaled by 1/size().
    void perform(const std::complex<float>* input, std::complex<float>* output, bool inverse) const noexcept;
    // data: size() real samples in, 2 * size() floats of room. Out: bins 0..size()/2 as interleaved
    // complex values, followed by the other half of the spectrum unless onlyNonNegative.
    void realForward(float* data, bool onlyNonNegative) const noexcept;
    // data: bins 0..size()/2 interleaved (2 * size() floats of room; the imaginary parts of the first
    // and last bin are ignored). Out: size() real samples scaled by 1/size(), then zeros.
    void realInverse(float* data) const noexcept;

    // Registers the engine with juce::dsp::FFT, once however often it is called. Whatever makes a
    // juce::dsp::FFT calls it first; not during static initialisation, where JUCE's own engines
    // may not exist yet.
    static bool registerWithJuce();

private:
    // An in-place complex transform of one size: the bit-reversal swaps and, per radix-2 stage from
    // the third on, the twiddles four at a time as [real, real duplicated][imaginary duplicated].
    struct Plan
    {
        int size = 0;
        std::vector<std::uint32_t> swaps; // pairs of complex indices
        std::vector<float> twiddles;
        void build(int points);
        void forward(float* data) const noexcept;
    };

    int n = 0;
    Plan full, half;
    std::vector<float> splitTwiddles; // -i/2 exp(-2 pi i k / n), k = 0..n/4, interleaved
    void splitHalves(float* data) const noexcept;
};
