// Model files: any bytes are parsed, loaded, built, reset and played for a short block. A file the
// loader refuses ends in a standard exception; a crash, a sanitizer report, a leak or an
// allocation over the fuzzer's limit is a finding.
#include "model_core/dsp.h"
#include "model_core/limits.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > zef::limits::max_file_bytes)
        return 0;
    try
    {
        // As the file loader reads it: the first complete value, any text after it ignored.
        const auto document = nlohmann::json::parse(data, data + size, nullptr, true, false);
        auto model = zef::load_model_json(document);
        if (model == nullptr)
            return 0;
        constexpr int frames = 96;
        model->reset(48000.0, 64); // a block longer than the reset size is played in chunks
        std::vector<std::vector<float>> input(static_cast<std::size_t>(model->num_input_channels()),
                                              std::vector<float>(frames, 0.25f));
        std::vector<std::vector<float>> output(static_cast<std::size_t>(model->num_output_channels()),
                                               std::vector<float>(frames));
        std::vector<float*> inputs;
        std::vector<float*> outputs;
        for (auto& channel : input)
            inputs.push_back(channel.data());
        for (auto& channel : output)
            outputs.push_back(channel.data());
        model->process(inputs.data(), outputs.data(), frames);
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
