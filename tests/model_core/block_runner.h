#pragma once

// Runs a model over a whole signal cut into blocks, in place, as the model host does, and reads the
// PyTorch fixtures of the architecture tests.

#include "model_core/dsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace zef_test
{
using Signal = std::vector<std::vector<float>>; // one vector per channel

inline nlohmann::json read_fixture(const std::string& name)
{
    std::ifstream file(std::string(ZEF_TEST_DATA_DIR) + "/" + name);
    EXPECT_TRUE(file.good()) << name;
    return nlohmann::json::parse(file);
}

inline nlohmann::json model_document(const std::string& architecture, const nlohmann::json& config,
                                     const std::vector<float>& weights)
{
    return nlohmann::json{
        {"version", "0.7.0"}, {"architecture", architecture}, {"config", config}, {"weights", weights}};
}

// Values drawn evenly from [-1, 1].
inline std::vector<float> random_values(std::size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    std::vector<float> values(count);
    for (auto& value : values)
        value = distribution(generator);
    return values;
}

inline Signal noise_signal(int channels, int frames, unsigned seed, float amplitude = 1.0f)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-amplitude, amplitude);
    Signal signal(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(frames)));
    for (auto& channel : signal)
        for (auto& sample : channel)
            sample = distribution(generator);
    return signal;
}

// Processes the signal in place in consecutive blocks of the given sizes (repeating the pattern).
// A model with more output than input channels gets zero-filled extra channels.
inline Signal run_in_blocks(zef::DSP& model, Signal signal, const std::vector<int>& block_sizes)
{
    const int frames = signal.empty() ? 0 : static_cast<int>(signal.front().size());
    const auto channels =
        static_cast<std::size_t>(std::max(model.num_input_channels(), model.num_output_channels()));
    signal.resize(channels, std::vector<float>(static_cast<std::size_t>(frames), 0.0f));
    std::vector<float*> pointers(channels);
    std::size_t pattern = 0;
    for (int start = 0; start < frames;)
    {
        const int block = std::min(block_sizes[pattern++ % block_sizes.size()], frames - start);
        for (std::size_t c = 0; c < channels; ++c)
            pointers[c] = signal[c].data() + start;
        model.process(pointers.data(), pointers.data(), block);
        start += block;
    }
    signal.resize(static_cast<std::size_t>(model.num_output_channels()));
    return signal;
}

inline Signal signal_of(const nlohmann::json& rows)
{
    Signal signal;
    for (const auto& row : rows)
        signal.push_back(row.get<std::vector<float>>());
    return signal;
}

// Largest absolute difference, relative to the largest expected magnitude (at least 1).
inline double relative_difference(const Signal& actual, const Signal& expected)
{
    double largest = 1.0;
    double difference = 0.0;
    for (std::size_t c = 0; c < expected.size(); ++c)
        for (std::size_t t = 0; t < expected[c].size(); ++t)
        {
            largest = std::max(largest, std::abs(static_cast<double>(expected[c][t])));
            difference = std::max(difference, std::abs(static_cast<double>(actual.at(c).at(t)) -
                                                       static_cast<double>(expected[c][t])));
        }
    return difference / largest;
}
} // namespace zef_test
