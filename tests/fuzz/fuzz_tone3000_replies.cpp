// TONE3000's JSON replies: any bytes as the body of a search reply, of the two models queries (the
// input cut at its first 0xff byte, which JSON text never holds) or of the token endpoint, read as
// the client reads them. The first byte picks the reply, the second its HTTP status.
#include "library/library_io.h"
#include "library/tone3000_auth.h"
#include "library/tone3000_client.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace
{
using Client = Library::Tone3000Client;

juce::var parsed(const std::uint8_t* data, std::size_t size)
{
    juce::var reply;
    if (!Library::parseJson(juce::MemoryBlock(data, size).toString(), reply))
        return {};
    return reply;
}

void readModels(const std::uint8_t* data, std::size_t size, bool wantIr)
{
    const auto* cut = std::find(data, data + size, std::uint8_t{0xff});
    const auto first = static_cast<std::size_t>(cut - data);
    juce::Array<juce::var> replies{parsed(data, first)};
    if (cut != data + size)
        replies.add(parsed(cut + 1, size - first - 1));
    const auto list = Client::modelCandidates(replies, wantIr);
    if (list.isEmpty())
        return;
    const int best = Client::bestModelIndex(list);
    (void)Client::isArchitecture2(list[best]);
    for (const auto& model : list)
    {
        const auto url = model["model_url"].toString();
        (void)Client::localModelFile(juce::File("/tmp"), "t", model["name"].toString(), 7,
                                     Client::extensionFromUrl(url, ".zef"));
    }
    (void)juce::JSON::toString(Client::packOf(list, 7, "title", "amp", "ana"), true, 15);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    constexpr std::array<int, 8> statuses{200, 201, 204, 400, 401, 403, 500, 0};
    const int status = statuses[data[1] % statuses.size()];
    const auto* body = data + 2;
    const auto bodySize = size - 2;
    switch (data[0] % 4)
    {
    case 0:
        (void)Client::readSearchReply(parsed(body, bodySize), status, 1 + data[0] / 4);
        break;
    case 1:
    case 2:
        readModels(body, bodySize, data[0] % 4 == 2);
        break;
    default:
        (void)Library::Tone3000Auth::readTokenReply(parsed(body, bodySize), status);
        break;
    }
    return 0;
}
