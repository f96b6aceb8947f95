#include "cabinet_design.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double lengthSeconds = 0.085;

struct Resonance
{
    double frequency; // Hz
    double peak;      // height of the resonance relative to the direct sound
    double decay;     // seconds to fall by 1/e
    double phase;     // radians
};

struct Microphone
{
    double delay; // seconds after the first sound
    double weight;
    std::array<Resonance, 7> resonances;
};

// On-axis close microphone and a darker one further off the cone.
constexpr std::array<Microphone, 2> microphones{{
    {0.0,
     0.6,
     {{{105.0, 1.5, 0.016, 0.3},
       {190.0, 1.0, 0.009, 1.1},
       {430.0, 0.7, 0.005, 2.0},
       {1250.0, 1.4, 0.0032, 0.7},
       {2500.0, 2.1, 0.0021, 2.6},
       {3500.0, 1.9, 0.0016, 1.7},
       {5300.0, 0.6, 0.0008, 0.4}}}},
    {0.00027,
     0.4,
     {{{98.0, 1.7, 0.018, 1.9},
       {175.0, 1.3, 0.010, 0.2},
       {520.0, 0.9, 0.006, 2.9},
       {1100.0, 1.1, 0.0035, 1.3},
       {2200.0, 1.2, 0.0022, 0.5},
       {3100.0, 0.8, 0.0015, 2.2},
       {4600.0, 0.3, 0.0009, 1.0}}}},
}};

// Second-order sections from the analogue prototypes through the bilinear transform, pre-warped to
// the corner, so every rate places the corners at the same frequency.
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;

    double process(double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

Biquad lowPass(double corner, double q, double sampleRate)
{
    const double w = std::tan(pi * corner / sampleRate);
    const double norm = 1.0 / (1.0 + w / q + w * w);
    Biquad f;
    f.b0 = w * w * norm;
    f.b1 = 2.0 * f.b0;
    f.b2 = f.b0;
    f.a1 = 2.0 * (w * w - 1.0) * norm;
    f.a2 = (1.0 - w / q + w * w) * norm;
    return f;
}

Biquad highPass(double corner, double q, double sampleRate)
{
    const double w = std::tan(pi * corner / sampleRate);
    const double norm = 1.0 / (1.0 + w / q + w * w);
    Biquad f;
    f.b0 = norm;
    f.b1 = -2.0 * norm;
    f.b2 = norm;
    f.a1 = 2.0 * (w * w - 1.0) * norm;
    f.a2 = (1.0 - w / q + w * w) * norm;
    return f;
}

// One microphone's response at time t (seconds after its own first sound), per second of signal:
// a click of unit area and resonances whose spectral peak is `peak` times the click.
double microphoneResponse(const Microphone& mic, double t)
{
    if (t < 0.0)
        return 0.0;
    constexpr double clickDecay = 0.00008;
    double value = std::exp(-t / clickDecay) / clickDecay;
    for (const auto& resonance : mic.resonances)
    {
        const double amplitude = 2.0 * resonance.peak / resonance.decay;
        value += amplitude * std::exp(-t / resonance.decay) *
                 std::sin(2.0 * pi * resonance.frequency * t + resonance.phase);
    }
    return value;
}
} // namespace

std::vector<float> cabinetImpulse(double sampleRate)
{
    const auto length = static_cast<size_t>(std::lround(lengthSeconds * sampleRate));
    constexpr size_t leadIn = 4; // a few silent samples before the first sound
    std::vector<double> response(length, 0.0);
    for (size_t n = leadIn; n < length; ++n)
    {
        const double t = static_cast<double>(n - leadIn) / sampleRate;
        for (const auto& mic : microphones)
            response[n] += mic.weight * microphoneResponse(mic, t - mic.delay) / sampleRate;
    }

    auto low = lowPass(5200.0, 0.6, sampleRate);
    auto lowSecond = lowPass(7500.0, 0.7, sampleRate);
    // Fourth-order fall below the box's resonance.
    auto high = highPass(75.0, 0.54, sampleRate);
    auto highSecond = highPass(75.0, 1.31, sampleRate);
    for (auto& value : response)
        value = highSecond.process(high.process(lowSecond.process(low.process(value))));

    // Fade the tail out over its last quarter so the cut is inaudible.
    const size_t fadeStart = length * 3 / 4;
    for (size_t n = fadeStart; n < length; ++n)
    {
        const double x = static_cast<double>(n - fadeStart) / static_cast<double>(length - fadeStart);
        response[n] *= 0.5 * (1.0 + std::cos(pi * x));
    }

    double peak = 0.0;
    for (const double value : response)
        peak = std::max(peak, std::abs(value));
    std::vector<float> samples(length);
    for (size_t n = 0; n < length; ++n)
        samples[n] = static_cast<float>(0.89 * response[n] / peak);
    return samples;
}

std::vector<unsigned char> wavFile(const std::vector<float>& samples, double sampleRate)
{
    std::vector<unsigned char> bytes;
    bytes.reserve(44 + samples.size() * 3);
    const auto putText = [&bytes](const char* text)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<unsigned char>(text[i]));
    };
    const auto putInt = [&bytes](uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            bytes.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xff));
    };

    const auto rate = static_cast<uint32_t>(std::lround(sampleRate));
    const auto dataSize = static_cast<uint32_t>(samples.size() * 3);
    putText("RIFF");
    putInt(36 + dataSize, 4);
    putText("WAVE");
    putText("fmt ");
    putInt(16, 4);
    putInt(1, 2); // PCM
    putInt(1, 2); // mono
    putInt(rate, 4);
    putInt(rate * 3, 4); // bytes per second
    putInt(3, 2);        // bytes per frame
    putInt(24, 2);
    putText("data");
    putInt(dataSize, 4);
    for (const float sample : samples)
    {
        const double scaled = std::clamp(static_cast<double>(sample), -1.0, 1.0) * 8388607.0;
        const auto value = static_cast<int32_t>(std::lround(scaled));
        putInt(static_cast<uint32_t>(value), 3);
    }
    return bytes;
}
