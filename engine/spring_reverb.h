#pragma once

// Spring reverb algorithm of the reverb block: three dispersive springs. Audio thread only.
class SpringReverb
{
public:
    void prepare(double fs);
    void reset() noexcept;
    void setParameters(float size, float damping) noexcept;
    void updateParameters() noexcept;
    void processMono(float* samples, int numSamples) noexcept;
    void processStereo(float* left, float* right, int numSamples) noexcept;

private:
    double sampleRate = 48000.0;
    float size = 0.5f;
    float damping = 0.5f;
    bool dirty = true;
};
