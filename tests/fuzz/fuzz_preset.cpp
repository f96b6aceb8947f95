// Preset files: any bytes as a ".preset.json" loaded as the current preset (parameters, pedal
// order and the files it names).
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& processor = fuzz::sharedProcessor();
    processor.loadPreset(fuzz::inputFile("fuzzed.preset.json", data, size));
    return 0;
}
