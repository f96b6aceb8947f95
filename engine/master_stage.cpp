#include "engine/master_stage.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>

void MasterStage::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
}

void MasterStage::process(juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    if (buffer.getNumChannels() == 0 || n == 0)
        return;
    auto* samples = buffer.getWritePointer(0);

    float p = master / 10.0f;
    if (p < 0.0f)
    {
        juce::FloatVectorOperations::clear(samples, n);
        return;
    }
    p = std::min(p, 1.0f);
    // Below the middle the knob is a plain volume; above it, the signal is pushed into a soft clip.
    const float drive = std::max(0.0f, (p - 0.5f) * 2.0f);
    const float gain = p <= 0.5f ? (2.0f * p) * (2.0f * p) : drive * drive + 1.0f;

    if (drive > 0.01f)
    {
        // Eigen's vector tanh: within a few units in the last place, a whole register at a time.
        auto x = Eigen::Map<Eigen::ArrayXf>(samples, n);
        x = 1.3f * drive * (0.7f * gain * x).tanh() + gain * (1.0f - drive) * x;
    }
    else
    {
        juce::FloatVectorOperations::multiply(samples, gain, n);
    }
}
