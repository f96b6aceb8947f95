// Cabinet impulse responses: any bytes as a ".wav" loaded into a cabinet, which then plays a block.
// One cabinet serves every input (its convolvers start their threads once), as a loaded cabinet
// takes one response after another.
#include "engine/cab_ir_loader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static auto* cabinet = []
    {
        auto* made = new CabIrLoader();
        made->prepare(48000.0, 128);
        return made;
    }();
    const auto file = fuzz::inputFile("fuzzed.wav", data, size);
    cabinet->load(file);
    cabinet->prepare(48000.0, 128); // builds the loaded response at once
    juce::AudioBuffer<float> block(2, 128);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample(channel, i, i == 0 ? 1.0f : 0.0f);
    cabinet->process(block, true);
    cabinet->clear();
    return 0;
}
