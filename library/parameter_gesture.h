#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Library
{

// A change the player makes (a knob on the page, a load, a preset, a learned level) reaches the
// host inside a gesture of its own: hosts record only changes inside one as the player's touch.
inline void setAsGesture(juce::AudioProcessorParameter& parameter, float normalisedValue)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost(normalisedValue);
    parameter.endChangeGesture();
}

} // namespace Library
