/*
 * Builds the trainer's argument list from a job and the installed files, and turns such a list
 * into one Windows command line. isAcceptedTrainerLabel guards the gear and tone values that
 * trainerArguments places after their options. windowsCommandLine leaves plain arguments bare and
 * quotes the rest, escaping quotes and the backslashes that come before them, so that each
 * argument parses back unchanged.
 */
#include "capture/trainer_arguments.h"

#include <array>

namespace Capture
{

// Known values are accepted before the length and character checks, so they never depend on those
// rules. Anything else is refused when it has upper-case letters, spaces or other punctuation:
// "Hi-Gain" fails on its capitals, and "-x" fails on its first character.
bool isAcceptedTrainerLabel(const juce::String& label)
{
    // The capture page's gear and tone choices and the render job's types.
    static const std::array<const char*, 10> known{"amp",   "amp_cab",   "pedal",  "preamp",  "studio",
                                                   "clean", "overdrive", "crunch", "hi_gain", "fuzz"};
    for (const auto* value : known)
        if (label == value)
            return true;
    // An empty label is refused here explicitly, because the character test below would pass an
    // empty string.
    if (label.isEmpty() || label.length() > 32 || label[0] == '-')
        return false;
    return label.containsOnly("abcdefghijklmnopqrstuvwxyz0123456789_-");
}

juce::StringArray trainerArguments(const juce::File& python, const juce::File& script,
                                   const juce::File& sweep, const TrainerJob& job)
{
    juce::StringArray arguments{python.getFullPathName(),
                                "-u",
                                script.getFullPathName(),
                                "--input",
                                sweep.getFullPathName(),
                                "--output",
                                job.outputWav.getFullPathName(),
                                "--name",
                                job.name,
                                "--epochs",
                                juce::String(job.epochs)};
    if (job.gear.isNotEmpty())
        arguments.addArray({"--gear", job.gear});
    if (job.tone.isNotEmpty())
        arguments.addArray({"--tone", job.tone});
    // "--latency 0" is added only when latencyKnown is set. "--esr" is added only for a positive
    // target and is written with six decimals, so 0.01 gives "0.010000".
    if (job.latencyKnown)
        arguments.addArray({"--latency", "0"});
    if (job.targetEsr > 0.0)
        arguments.addArray({"--esr", juce::String(job.targetEsr, 6)});
    return arguments;
}

juce::String windowsCommandLine(const juce::StringArray& arguments)
{
    juce::String line;
    for (int index = 0; index < arguments.size(); ++index)
    {
        const auto& argument = arguments[index];
        if (index > 0)
            line << ' ';
        // An argument with no space, tab, newline, vertical tab or quote goes out bare. An empty
        // argument is still quoted, so it stays an argument of its own.
        if (argument.isNotEmpty() && !argument.containsAnyOf(" \t\n\v\""))
        {
            line << argument;
            continue;
        }
        // Backslashes are literal unless they precede a quote: then each is doubled and the quote
        // escaped; before the closing quote they are doubled too.
        line << '"';
        // Counts the run of backslashes read but not yet written, because how they are written
        // depends on what follows them.
        int backslashes = 0;
        for (auto character = argument.getCharPointer(); !character.isEmpty();
             (void)character.getAndAdvance())
        {
            const auto c = *character;
            if (c == '\\')
            {
                ++backslashes;
                continue;
            }
            // Example: a\"b becomes a\\\"b, since the one pending backslash becomes 2*1+1 = 3
            // backslashes followed by the quote.
            if (c == '"')
                line << juce::String::repeatedString("\\", 2 * backslashes + 1);
            else
                line << juce::String::repeatedString("\\", backslashes);
            line << juce::String::charToString(c);
            backslashes = 0;
        }
        line << juce::String::repeatedString("\\", 2 * backslashes) << '"';
    }
    return line;
}

} // namespace Capture
