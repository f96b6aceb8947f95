#pragma once

// Listens to a processor as a host does: counts parameter changes, and those that arrive outside
// a gesture of their parameter (a host records no touch for them).
#include <juce_audio_processors/juce_audio_processors.h>

#include <set>

struct HostGestureSpy final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        ++changes;
        if (open.count(index) == 0)
            ++outsideGestures;
    }

    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        ++gestures;
        if (!open.insert(index).second)
            ++unbalanced;
    }

    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        if (open.erase(index) == 0)
            ++unbalanced;
    }

    // Every change inside a gesture, every gesture begun once and ended.
    [[nodiscard]] bool allChangesWereGestures() const
    {
        return outsideGestures == 0 && unbalanced == 0 && open.empty();
    }

    int changes = 0;
    int gestures = 0;
    int outsideGestures = 0;
    int unbalanced = 0;
    std::set<int> open;
};
