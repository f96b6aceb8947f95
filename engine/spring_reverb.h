#pragma once

#include <array>
#include <cstddef>
#include <vector>

// Spring reverb algorithm of the reverb block: three springs, each a recirculating delay through a long
// chain of all-passes (the chirp of a real spring) and a damping low-pass. Wet output only.
// prepare allocates; everything else is audio thread, no allocation.
class SpringReverb
{
public:
    static constexpr int maxAllpassStages = 256;

    void prepare(double fs);
    void reset() noexcept;
    // Stores size and damping (0..1) and marks the targets for recalculation.
    void setParameters(float size, float damping) noexcept;
    void updateParameters() noexcept;
    // In place: the input is replaced by the wet signal.
    void processMono(float* samples, int numSamples) noexcept;
    // Reads `left`, writes the wet signal to `left` and `right`.
    void processStereo(float* left, float* right, int numSamples) noexcept;

    [[nodiscard]] int allpassStages(int spring) const noexcept
    {
        return static_cast<int>(springs[static_cast<std::size_t>(spring)].allpassStates.size());
    }

private:
    // The smoothed values of a spring, which move each sample towards their targets.
    struct Glide
    {
        float delay = 8.0f;
        float feedbackGain = 0.0f;
        float dampingCoeff = 0.0f;
    };

    struct Spring
    {
        std::vector<float> buffer;
        int writeIndex = 0;
        std::vector<float> allpassStates;
        float allpassCoeff = 0.6f;
        Glide glide;
        float delayTarget = 8.0f;
        float feedbackTarget = 0.0f;
        float dampingTarget = 0.0f;
        float lowPass = 0.0f;
    };

    struct DcBlocker
    {
        float previousInput = 0.0f;
        float previousOutput = 0.0f;

        [[nodiscard]] float process(float x) noexcept
        {
            const float y = x - previousInput + 0.9995f * previousOutput;
            previousInput = x;
            previousOutput = y;
            return y;
        }
    };

    // Samples taken through the springs at once (see runSpringGroup); shorter runs go one by one.
    static constexpr int maxGroupSize = 64;
    static constexpr int minGroupSize = 8;
    // A sample's three reads and an unused fourth lane, so a group stores them at once.
    using Reads = std::array<float, 4>;
    using GroupReads = std::array<Reads, maxGroupSize>;

    // One sample through the three springs; returns each spring's delayed read.
    [[nodiscard]] Reads runSprings(float input) noexcept;
    // A group of samples through the three springs, with exactly the arithmetic of runSprings sample
    // by sample. Every delay must be longer than the group, so no read waits on a write of it:
    // groupLength gives the longest group that may run now (0: go sample by sample).
    [[nodiscard]] int groupLength(int remaining) const noexcept;
    void runSpringGroup(const float* input, int numSamples, GroupReads& reads) noexcept;
    // Every sample of the block through the springs, in groups where they may run; output(i, reads)
    // takes each sample's three spring reads. The input may be overwritten behind the reads.
    template <typename Output> void runBlock(const float* input, int numSamples, Output&& output) noexcept
    {
        int i = 0;
        while (i < numSamples)
        {
            if (const int length = groupLength(numSamples - i); length > 0)
            {
                GroupReads reads;
                runSpringGroup(input + i, length, reads);
                for (int j = 0; j < length; ++j, ++i)
                    output(i, reads[static_cast<size_t>(j)]);
            }
            else
            {
                output(i, runSprings(input[i]));
                ++i;
            }
        }
    }
    // The per-sample start of runSprings for one spring: smoothing, the delayed read and the chain's
    // input. runSpringGroup does the same for the three springs side by side.
    [[nodiscard]] float readSpring(Spring& spring, float input, float& chain) const noexcept;
    // The per-sample end of runSprings for one spring: damping and the write.
    static void writeSpring(Spring& spring, float chain) noexcept;
    // The write itself: the value at the write index, which moves on a sample.
    static void pushSpring(Spring& spring, float value) noexcept;

    double sampleRate = 48000.0;
    float size = 0.5f;
    float damping = 0.5f;
    float smoothingCoeff = 0.0f; // 60 ms
    bool dirty = true;
    std::array<Spring, 3> springs;
    std::array<DcBlocker, 2> dcBlockers;
};
