// Cabinet impulse responses: any bytes as a ".wav" loaded into a cabinet, which then plays a block.
#include "engine/cab_ir_loader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto file = fuzz::inputFile("fuzzed.wav", data, size);
    CabIrLoader cabinet;
    cabinet.prepare(48000.0, 128);
    cabinet.load(file);
    cabinet.prepare(48000.0, 128); // builds the loaded response at once
    juce::AudioBuffer<float> block(2, 128);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample(channel, i, i == 0 ? 1.0f : 0.0f);
    cabinet.process(block, true);
    return 0;
}
