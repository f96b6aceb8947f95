/*
 * Converts between comma-separated pedal ids and the packed 64-bit pedal order, one code byte per
 * slot with slot 0 in the lowest byte. parsePedalChain builds the order and pedalChainText turns
 * one back into ids joined with commas.
 */
#include "engine/pedal_chain.h"

std::uint64_t parsePedalChain(const juce::String& text)
{
    const auto tokens = juce::StringArray::fromTokens(text, ",", "");
    std::uint64_t order = 0;
    // Remembers which codes are already placed, so a repeated id keeps only its first position;
    // for example, "ts9,chorus,ts9" packs 2 then 8.
    std::array<bool, PedalChain::numCodes> taken{};
    int placed = 0;
    for (const auto& token : tokens)
    {
        if (placed >= PedalChain::maxPedals)
            break;
        const auto id = token.trim().toLowerCase();
        if (id.isEmpty())
            continue;
        // Starts at 1 because code 0 is the end marker and is never stored.
        for (int code = 1; code < PedalChain::numCodes; ++code)
        {
            if (id == PedalChain::names[static_cast<size_t>(code)])
            {
                if (!taken[static_cast<size_t>(code)])
                {
                    taken[static_cast<size_t>(code)] = true;
                    // Slot `placed` takes bits 8*placed up to 8*placed+7; for example, "ts9,zef"
                    // packs 2 | (3 << 8) = 0x0302.
                    order |= static_cast<std::uint64_t>(code) << (8 * placed);
                    ++placed;
                }
                break;
            }
        }
    }
    return order;
}

juce::String pedalChainText(std::uint64_t order)
{
    juce::StringArray ids;
    for (int slot = 0; slot < PedalChain::maxPedals; ++slot)
    {
        const auto code = static_cast<int>((order >> (8 * slot)) & 0xffu);
        // A zero byte ends the chain and later bytes are ignored; codes at or above numCodes are
        // skipped rather than named.
        if (code == 0)
            break;
        if (code < PedalChain::numCodes)
            ids.add(PedalChain::names[static_cast<size_t>(code)]);
    }
    return ids.joinIntoString(",");
}
