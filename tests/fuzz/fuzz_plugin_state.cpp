// The plug-in state a host hands back: any bytes through setStateInformation, which reads the
// XML and applies the rig it names.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (16u << 20))
        return 0;
    fuzz::sharedProcessor().setStateInformation(data, static_cast<int>(size));
    return 0;
}
