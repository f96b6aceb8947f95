// The plug-in state a host hands back: any bytes through setStateInformation, which reads the
// XML and applies the rig it names.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (16u << 20))
        return 0;
    // The processor stays unprepared, as before a host's first preparation. Prepared, every input
    // that switches the model quality rebuilds the built-in drive sweep from its models, which took
    // two thirds of the time whatever the rest of the input held.
    fuzz::sharedProcessor().setStateInformation(data, static_cast<int>(size));
    return 0;
}
