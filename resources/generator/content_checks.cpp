/*
 * Measures each capture by running a test sine through the model core and reports problems as
 * text. captureSineLevel loads the model JSON, resets it at 48 kHz with 256-sample blocks, feeds a
 * continuous sine for 60 blocks and returns the RMS of the last 50. checkFactoryContent uses that
 * level in two ways: it flags captures that are silent or broken, and within each sweep it
 * requires the level to rise strictly from one member to the next, in catalogue order.
 */
#include "content_checks.h"

#include "model_core/dsp.h"

#include <cmath>
#include <map>
#include <numbers>

double captureSineLevel(const std::string& modelText, double frequency, double amplitude)
{
    zef::register_builtin_config_parsers();
    auto model = zef::load_model_json(nlohmann::json::parse(modelText));
    constexpr int blockSize = 256;
    constexpr double sampleRate = 48000.0;
    model->reset(sampleRate, blockSize);

    std::vector<float> input(blockSize);
    std::vector<float> output(blockSize);
    double sumSquares = 0.0;
    int measured = 0;
    // The clock runs on across blocks so the sine stays continuous at block edges; restarting it
    // in each block would put a jump every 256 samples.
    long long clock = 0;
    for (int block = 0; block < 60; ++block)
    {
        for (auto& sample : input)
            sample = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency *
                                                             static_cast<double>(clock++) / sampleRate));
        float* in = input.data();
        float* out = output.data();
        model->process(&in, &out, blockSize);
        // Skipping 10 of the 60 blocks drops 2560 samples, about 53 ms at 48 kHz, so the RMS
        // covers 50 × 256 = 12800 samples.
        if (block < 10)
            continue; // let the stages settle
        for (const float sample : output)
        {
            // A single non-finite sample makes the whole level NaN, which checkFactoryContent
            // reports as silence or non-finite output.
            if (!std::isfinite(sample))
                return std::nan("");
            sumSquares += static_cast<double>(sample) * sample;
            ++measured;
        }
    }
    return std::sqrt(sumSquares / measured);
}

std::vector<std::string> checkFactoryContent(const std::vector<FactoryResource>& resources)
{
    std::vector<std::string> problems;
    std::map<std::string, std::vector<std::pair<int, double>>> sweeps;
    for (const auto& resource : resources)
    {
        if (resource.kind != ResourceKind::capture)
            continue;
        double level = 0.0;
        try
        {
            level = captureSineLevel(resource.plain, 440.0, 0.1);
        }
        catch (const std::exception& error)
        {
            problems.push_back(resource.fileName + " does not load: " + error.what());
            continue;
        }
        if (!std::isfinite(level) || level < 1.0e-4)
            problems.push_back(resource.fileName + " plays silence or non-finite output");
        if (!resource.sweep.empty())
            sweeps[resource.sweep].emplace_back(resource.gain, level);
    }
    // Members are compared in the order they were added, which is ascending gain for every sweep
    // the catalogue builds. The test is strictly greater, so two equal levels also count as a
    // problem.
    for (const auto& [sweep, members] : sweeps)
        for (size_t i = 1; i < members.size(); ++i)
            if (!(members[i].second > members[i - 1].second))
                problems.push_back("the level of sweep " + sweep + " does not rise from G" +
                                   std::to_string(members[i - 1].first) + " to G" +
                                   std::to_string(members[i].first));
    return problems;
}
