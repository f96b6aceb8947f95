#pragma once

#include <juce_core/juce_core.h>

// The trainer's command line. Any thread; pure functions.
namespace Capture
{

struct TrainerJob
{
    juce::File outputWav; // the recording to learn from
    juce::String name;    // already a legal file name
    juce::String gear;    // empty, or an accepted label
    juce::String tone;    // empty, or an accepted label
    int epochs = 100;
    bool latencyKnown = false; // the recording is already aligned to the sweep
    double targetEsr = 0.0;    // stop early at this ESR; 0 or below: never
};

// A gear or tone label the trainer may be given: one of the values the capture page offers, or
// 1 to 32 of [a-z0-9_-] that does not start with '-' (the trainer would read that as an option).
[[nodiscard]] bool isAcceptedTrainerLabel(const juce::String& label);

// One element per argument, the interpreter first: python -u train_zef.py --input <sweep>
// --output <wav> --name <name> --epochs <n> [--gear g] [--tone t] [--latency 0] [--esr x.xxxxxx].
[[nodiscard]] juce::StringArray trainerArguments(const juce::File& python, const juce::File& script,
                                                 const juce::File& sweep, const TrainerJob& job);

// The arguments joined into one Windows command line, each quoted and escaped so that the C run
// time's parser gives back exactly the same arguments.
[[nodiscard]] juce::String windowsCommandLine(const juce::StringArray& arguments);

} // namespace Capture
