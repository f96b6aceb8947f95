#pragma once

#include <juce_core/juce_core.h>

// Files that enter the library or a bundle because a preset names them must be what the slot
// naming them plays: a shared preset can name any path, and a copy would carry that file along.
namespace Library
{
// Any thread but the audio thread; reads the file and may take a while (a model is built). A model
// the engine loads, or, with isCab, an impulse response the cabinet reads.
[[nodiscard]] bool isPlayableRigFile(const juce::File& file, bool isCab);

// The same for the bytes of a file of the given name (a bundle's asset), by its extension.
[[nodiscard]] bool isPlayableRigData(const juce::String& fileName, const juce::MemoryBlock& data);
} // namespace Library
