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
    // A refused file leaves nothing to build: preparing would only read it again and rebuild the
    // convolvers from the last response taken, which does not depend on this input.
    if (cabinet->isLoaded())
    {
        // Builds the loaded response at once, twice per convolver: the framework's prepare builds
        // what it was handed and then again for the format. Its background loader builds once, but
        // a fault there would be blamed on whichever input runs at the time.
        cabinet->prepare(48000.0, 128);
        juce::AudioBuffer<float> block(2, 128);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample(channel, i, i == 0 ? 1.0f : 0.0f);
        cabinet->process(block, true);
    }
    cabinet->clear();
    return 0;
}
