#include "engine/master_stage.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>

namespace
{
struct Shape
{
    float gain = 0.0f;
    float drive = 0.0f;
};

// Below the middle the knob is a plain volume; above it, the signal is pushed into a soft clip.
Shape shapeAt(float masterValue) noexcept
{
    float p = masterValue / 10.0f;
    if (p < 0.0f)
        return {};
    p = std::min(p, 1.0f);
    const float drive = std::max(0.0f, (p - 0.5f) * 2.0f);
    return {p <= 0.5f ? (2.0f * p) * (2.0f * p) : drive * drive + 1.0f, drive};
}
} // namespace

void MasterStage::prepare(double fs, int /*blockSize*/)
{
    sampleRate = fs;
    position.reset(fs, glideSeconds);
    position.setCurrentAndTargetValue(master);
}

void MasterStage::process(juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    if (buffer.getNumChannels() == 0 || n == 0)
        return;
    auto* samples = buffer.getWritePointer(0);

    position.setTargetValue(master);
    if (position.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
        {
            const Shape s = shapeAt(position.getNextValue());
            const float x = samples[i];
            samples[i] = s.drive > 0.01f
                             ? 1.3f * s.drive * std::tanh(0.7f * s.gain * x) + s.gain * (1.0f - s.drive) * x
                             : s.gain * x;
        }
        return;
    }

    const Shape s = shapeAt(master);
    if (s.drive > 0.01f)
    {
        // Eigen's vector tanh: within a few units in the last place, a whole register at a time.
        auto x = Eigen::Map<Eigen::ArrayXf>(samples, n);
        x = 1.3f * s.drive * (0.7f * s.gain * x).tanh() + s.gain * (1.0f - s.drive) * x;
    }
    else
    {
        juce::FloatVectorOperations::multiply(samples, s.gain, n);
    }
}
