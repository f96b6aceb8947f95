// The plug-in state a host hands back: any bytes through setStateInformation, which reads the
// XML and applies the rig it names.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (16u << 20))
        return 0;
    // Prepared at the rate of the seeds' models, as a host restoring a session after preparing does,
    // so that each model a state names is built without two resamplers (2 MiB zero-filled per
    // load) that do not depend on the input.
    static auto& processor = []() -> ZefPluginProcessor&
    {
        auto& shared = fuzz::sharedProcessor();
        shared.prepareToPlay(48000.0, 512);
        return shared;
    }();
    processor.setStateInformation(data, static_cast<int>(size));
    return 0;
}
