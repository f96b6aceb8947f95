// The trainer's output: any bytes, cut into lines in chunks of the sizes the input's first bytes
// give, and every line parsed.
#include "capture/trainer_output.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int chunk = 1 + data[0] % 64;
    const auto* bytes = reinterpret_cast<const char*>(data + 1);
    const int count = static_cast<int>(size - 1);
    Capture::TrainerLineSplitter splitter;
    const auto onLine = [](const juce::String& line) { (void)Capture::parseTrainerLine(line); };
    for (int offset = 0; offset < count; offset += chunk)
        splitter.feed(bytes + offset, std::min(chunk, count - offset), onLine);
    splitter.finish(onLine);
    return 0;
}
