#pragma once

#include <juce_core/juce_core.h>

class ZefPluginEditor;
class ZefPluginProcessor;

namespace OnlineEvents
{
// Message thread: tells the page the TONE3000 sign-in status (onT3KStatus).
void sendTone3000Status(ZefPluginEditor& editor);
// Message thread: loads a model of the slot's TONE3000 pack as a step to it does (the slot keeps
// its pack, now at that model, and the gear of the tone), so that undoing or redoing a step, or
// picking the model in the library, leaves the arrows working. False, loading nothing, for a file
// that is not in the slot's pack.
bool loadPackMember(ZefPluginProcessor& processor, bool isPedal, const juce::String& path);
} // namespace OnlineEvents
