// Enciphered factory payloads: any bytes opened as a payload and as a ".zefx" capture file; and
// any plain content sealed must open to itself.
#include "engine/content_reader.h"
#include "engine/factory_payload.h"
#include "fuzz_support.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const unsigned char> bytes(data, size);
    (void)FactoryPayload::open(bytes);
    (void)ContentReader::current()->readPlainText(fuzz::inputFile("fuzzed.zefx", data, size));

    const auto sealed = FactoryPayload::seal(bytes);
    const auto opened = FactoryPayload::open(sealed);
    if (!opened || !std::equal(opened->begin(), opened->end(), bytes.begin(), bytes.end()))
        std::abort();
    return 0;
}
