#pragma once

#include "library/parameter_gesture.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <vector>

// The host gestures of the page's pointer drags. A host treats each gesture as one touch of the
// control (a Touch lane stops playing for its length, an undo step covers it), so every
// parameter one drag changes gets one gesture from its first change to the drag's end. A change
// made outside a drag is a gesture of its own.
//
// Message thread. The parameters outlive this object (the processor outlives its editor).
class ParameterDrag
{
public:
    ParameterDrag() = default;
    ~ParameterDrag() { end(); }

    // A drag starts. One whose end never came (a lost pointer, a page reloaded mid-drag) ends
    // first, so no gesture stays open for ever.
    void begin()
    {
        end();
        dragging = true;
    }

    // Ends the gestures the drag opened.
    void end()
    {
        for (auto* parameter : open)
            parameter->endChangeGesture();
        open.clear();
        dragging = false;
    }

    void set(juce::AudioProcessorParameter& parameter, float normalisedValue)
    {
        if (!dragging)
        {
            Library::setAsGesture(parameter, normalisedValue);
            return;
        }
        if (std::find(open.begin(), open.end(), &parameter) == open.end())
        {
            parameter.beginChangeGesture();
            open.push_back(&parameter);
        }
        parameter.setValueNotifyingHost(normalisedValue);
    }

private:
    bool dragging = false;
    std::vector<juce::AudioProcessorParameter*> open; // in the order the drag touched them

    JUCE_DECLARE_NON_COPYABLE(ParameterDrag)
};
