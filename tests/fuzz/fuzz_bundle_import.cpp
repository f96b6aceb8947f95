// Preset bundles: any bytes as a ".zefpreset" imported into the library; what an import writes is
// removed again so every input starts from an empty library.
#include "fuzz_support.h"
#include "library/library_folders.h"
#include "library/preset_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureMessageManager();
    const auto bundle = fuzz::inputFile("fuzzed.zefpreset", data, size);
    Library::PresetStore store;
    if (const auto preset = store.importBundle(bundle); preset != juce::File())
    {
        auto& processor = fuzz::sharedProcessor();
        (void)store.loadPresetFile(preset, processor.parameterState.apvts);
    }
    (void)Library::userFolder().deleteRecursively();
    return 0;
}
