#pragma once

#include "processor/parameter_table.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace zef
{

// Builds the framework's layout from the table, in table order. Message thread (processor
// construction).
[[nodiscard]] juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

} // namespace zef
