/*
 * Prepares the sweep and capture-slot state for a sample rate: scratch and dry buffers get the
 * block size (at least one sample), ramps are re-timed and filter memories cleared.
 */
#include "engine/pedal_slot_state.h"

void SweepPlaybackState::prepare(double fs, int blockSize, float position)
{
    scratch.setSize(1, juce::jmax(1, blockSize));
    positionRamp.reset(fs, 0.05);
    positionRamp.setCurrentAndTargetValue(position);
    lowPassA = 0.0f;
    lowPassB = 0.0f;
}

void PedalSlotState::prepare(double fs, int blockSize)
{
    dryBuffer.setSize(1, juce::jmax(1, blockSize));
    engageFade.prepare(fs, off);
    levelRamp.reset(fs, glideSeconds);
    // Jumps to the last requested value, so the slot does not glide after a prepare.
    levelRamp.setCurrentAndTargetValue(levelRamp.getTargetValue());
    toneRamp.reset(fs, glideSeconds);
    toneRamp.setCurrentAndTargetValue(toneRamp.getTargetValue());
    toneLowPass = 0.0f;
    // The tone low-pass corner sits at 723 Hz; it depends on fs, so it is worked out again here.
    toneCoeff = onePoleFrequencyCoeff(723.0, fs);
}
