#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>

// The output level measurement behind the output learn. A request is one atomic word (its number
// and its length) that the audio thread takes whole, so a restart can never be half-overwritten by
// the audio thread's own progress; a result carries the number of the request it answers, so a
// stale result is never reported for a newer request.
class OutputMeasure
{
public:
    // Message thread: measure the peak of the next `samples` output samples; replaces a measurement
    // still running.
    void request(int samples) noexcept
    {
        auto number = static_cast<std::uint32_t>(requested.load(std::memory_order_relaxed) >> 32) + 1;
        if (number == 0)
            number = 1; // 0 means "never asked"
        requested.store((std::uint64_t{number} << 32) | static_cast<std::uint32_t>(std::max(0, samples)),
                        std::memory_order_release);
    }

    // Message thread: the peak of the newest request once it is finished; each result is taken once.
    [[nodiscard]] bool take(float& peak) noexcept
    {
        const auto result = finished.load(std::memory_order_acquire);
        const auto number = static_cast<std::uint32_t>(result >> 32);
        if (number == 0 || number == taken || number != requestNumber())
            return false;
        taken = number;
        peak = std::bit_cast<float>(static_cast<std::uint32_t>(result));
        return true;
    }

    // Any thread: a measurement was asked for and has not finished.
    [[nodiscard]] bool isRunning() const noexcept
    {
        const auto number = requestNumber();
        return number != 0 &&
               number != static_cast<std::uint32_t>(finished.load(std::memory_order_acquire) >> 32);
    }

    // Audio thread: the peak of the block just played.
    void add(float peak, int samples) noexcept
    {
        const auto request = requested.load(std::memory_order_acquire);
        const auto number = static_cast<std::uint32_t>(request >> 32);
        if (number != running)
        {
            running = number;
            samplesLeft = static_cast<int>(static_cast<std::uint32_t>(request));
            loudest = 0.0f;
            if (samplesLeft == 0)
                publish();
        }
        if (samplesLeft <= 0)
            return;
        loudest = std::max(loudest, peak);
        samplesLeft = std::max(0, samplesLeft - samples);
        if (samplesLeft == 0)
            publish();
    }

private:
    [[nodiscard]] std::uint32_t requestNumber() const noexcept
    {
        return static_cast<std::uint32_t>(requested.load(std::memory_order_acquire) >> 32);
    }

    void publish() noexcept
    {
        finished.store((std::uint64_t{running} << 32) | std::bit_cast<std::uint32_t>(loudest),
                       std::memory_order_release);
    }

    std::atomic<std::uint64_t> requested{0}; // number << 32 | length in samples
    std::atomic<std::uint64_t> finished{0};  // number << 32 | peak bits
    std::uint32_t taken = 0;                 // message thread
    std::uint32_t running = 0;               // audio thread, with the two below
    int samplesLeft = 0;
    float loudest = 0.0f;
};
