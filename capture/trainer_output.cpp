#include "capture/trainer_output.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Capture
{
namespace
{
// The length of the valid UTF-8 sequence at `bytes`, 0 when there is none.
std::size_t validSequenceLength(const unsigned char* bytes, std::size_t available)
{
    const unsigned char lead = bytes[0];
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf; // range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0; // overlong
        if (lead == 0xed)
            high = 0x9f; // surrogates
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        if (lead == 0xf4)
            high = 0x8f;
    }
    else
        return 0;
    if (available < length || bytes[1] < low || bytes[1] > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (bytes[i] < 0x80 || bytes[i] > 0xbf)
            return 0;
    return length;
}

// The number at the start of `text` (after optional white space); nothing when there is none or
// it is not finite.
std::optional<double> leadingNumber(const juce::String& text)
{
    const std::string bytes = text.trimStart().toStdString();
    if (bytes.empty())
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(bytes.c_str(), &end);
    if (end == bytes.c_str() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

int clampedInt(const juce::String& text)
{
    return static_cast<int>(std::clamp<juce::int64>(text.getLargeIntValue(), -1, 100000000));
}
} // namespace

juce::String TrainerLineSplitter::toText(const std::string& bytes)
{
    std::string clean;
    clean.reserve(bytes.size());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size())
    {
        const auto length = validSequenceLength(data + i, bytes.size() - i);
        if (length == 0)
        {
            clean += "\xef\xbf\xbd";
            ++i;
            continue;
        }
        clean.append(bytes, i, length);
        i += length;
    }
    return juce::String::fromUTF8(clean.data(), static_cast<int>(clean.size()));
}

TrainerLine parseTrainerLine(const juce::String& line)
{
    TrainerLine result;
    result.text = line.trimEnd();
    if (result.text.isEmpty())
        return result;

    static const juce::String epochPrefix = "Epoch ";
    if (result.text.startsWith(epochPrefix))
    {
        result.kind = TrainerLine::Kind::progress;
        const auto rest = result.text.substring(epochPrefix.length());
        const int current = clampedInt(rest.upToFirstOccurrenceOf("/", false, false));
        const int last =
            rest.containsChar('/')
                ? clampedInt(
                      rest.fromFirstOccurrenceOf("/", false, false).upToFirstOccurrenceOf(" ", false, false))
                : 0;
        if (result.text.contains(" ESR "))
            result.esr =
                leadingNumber(result.text.fromFirstOccurrenceOf(" ESR ", false, false)).value_or(-1.0);
        // The trainer counts from 0: "Epoch 0/99" is the first of 100.
        if (last > 0)
        {
            result.reportsProgress = true;
            result.epoch = current + 1;
            result.epochs = last + 1;
        }
        return result;
    }

    result.kind = TrainerLine::Kind::log;
    static const juce::String donePrefix = "Done. Exported: ";
    static const juce::String validationPrefix = "Validation ESR: ";
    if (result.text.startsWith(donePrefix))
        result.exportedModel = result.text.substring(donePrefix.length()).trim();
    else if (result.text.startsWith(validationPrefix))
        result.validationEsr = leadingNumber(
            result.text.substring(validationPrefix.length()).upToFirstOccurrenceOf(" ", false, false));
    return result;
}

} // namespace Capture
