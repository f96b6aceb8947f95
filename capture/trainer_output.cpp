/*
 * Turns single trainer output lines into TrainerLine values. Lines starting with "Epoch " become
 * progress, with their counts and ESR. Other lines are logged, and the exported model path and
 * validation ESR are picked out of the lines that announce them. Numbers are read leniently,
 * taking what can be parsed and falling back to a default otherwise.
 */
#include "capture/trainer_output.h"

#include "engine/utf8_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Capture
{
namespace
{
// The number at the start of `text` (after optional white space); nothing when there is none or
// it is not finite.
std::optional<double> leadingNumber(const juce::String& text)
{
    // strtod reads as much of a number as it can, so "0.0123 (best)" gives 0.0123. Infinity and
    // NaN are refused by the finiteness test.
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
    // Text without digits gives 0. The clamp keeps large values within int range, so "99999999999"
    // becomes 100000000, and anything below -1 becomes -1.
    return static_cast<int>(std::clamp<juce::int64>(text.getLargeIntValue(), -1, 100000000));
}
} // namespace

juce::String TrainerLineSplitter::toText(const std::string& bytes)
{
    return wellFormedText(bytes.data(), bytes.size());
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
        // Example: "Epoch 4/99 ESR 0.02" gives current 4 and last 99, an ESR of 0.02, and a report
        // of epoch 5 of 100. Without a '/', last stays 0 and nothing is reported.
        const int current = clampedInt(rest.upToFirstOccurrenceOf("/", false, false));
        const int last =
            rest.containsChar('/')
                ? clampedInt(
                      rest.fromFirstOccurrenceOf("/", false, false).upToFirstOccurrenceOf(" ", false, false))
                : 0;
        // The ESR is read from the text right after the first " ESR ". It stays -1 when no number
        // follows.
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
    // The path is trimmed so that stray spaces around it do not become part of the file name.
    if (result.text.startsWith(donePrefix))
        result.exportedModel = result.text.substring(donePrefix.length()).trim();
    else if (result.text.startsWith(validationPrefix))
        result.validationEsr = leadingNumber(
            result.text.substring(validationPrefix.length()).upToFirstOccurrenceOf(" ", false, false));
    return result;
}

} // namespace Capture
