#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

// One channel of a delay line read with linear interpolation: the positions, wraps and interpolation
// of the framework's DelayLine<float, Linear>, but its positions step back by a compare instead of an
// integer division, and everything runs inline, as the delay blocks push and pop every sample.
class LinearDelayLine
{
public:
    explicit LinearDelayLine(int maximumDelay = 0) noexcept
        : totalSize(std::max(4, maximumDelay + 1))
    {
    }

    // Thread that prepares the engine (allocates).
    void setMaximumDelayInSamples(int maximumDelay)
    {
        totalSize = std::max(4, maximumDelay + 1);
        prepare();
    }
    void prepare()
    {
        buffer.assign(static_cast<size_t>(totalSize), 0.0f);
        reset();
    }

    // Audio thread from here on.
    void reset() noexcept
    {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        writePosition = 0;
        readPosition = 0;
    }

    [[nodiscard]] int getMaximumDelayInSamples() const noexcept { return totalSize - 1; }

    void setDelay(float samples) noexcept
    {
        const float delay = std::clamp(samples, 0.0f, static_cast<float>(totalSize - 1));
        delayInt = static_cast<int>(std::floor(delay));
        delayFrac = delay - static_cast<float>(delayInt);
    }

    void pushSample(float sample) noexcept
    {
        buffer[static_cast<size_t>(writePosition)] = sample;
        writePosition = stepBack(writePosition);
    }

    // Moves on one sample and writes silence, for a line that is read again only later.
    void pushSilence() noexcept
    {
        buffer[static_cast<size_t>(writePosition)] = 0.0f;
        writePosition = stepBack(writePosition);
        readPosition = stepBack(readPosition);
    }

    [[nodiscard]] float popSample() noexcept
    {
        int index1 = readPosition + delayInt;
        int index2 = index1 + 1;
        // Both sums stay below twice the size, so one subtraction wraps them.
        if (index2 >= totalSize)
        {
            if (index1 >= totalSize)
                index1 -= totalSize;
            index2 -= totalSize;
        }
        const float value1 = buffer[static_cast<size_t>(index1)];
        const float value2 = buffer[static_cast<size_t>(index2)];
        readPosition = stepBack(readPosition);
        return value1 + delayFrac * (value2 - value1);
    }

    [[nodiscard]] float popSample(float delay) noexcept
    {
        setDelay(delay);
        return popSample();
    }

private:
    [[nodiscard]] int stepBack(int position) const noexcept
    {
        return position == 0 ? totalSize - 1 : position - 1;
    }

    std::vector<float> buffer;
    int totalSize = 4;
    int writePosition = 0;
    int readPosition = 0;
    int delayInt = 0;
    float delayFrac = 0.0f;
};
