#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Converts an impulse response to another sample rate with a Kaiser-windowed sinc whose cut-off is
// the lower of the two Nyquist frequencies, so the response keeps its magnitude (within 0.01 dB) up
// to 20 kHz at 44.1 kHz and above. Time is kept: sample k at `fromRate` lands at k x toRate /
// fromRate. The part of the band-limited response before time zero is lost, which leaves a small
// ripple near the cut-off for a response that starts with a sharp edge.
//
// Any thread but the audio thread: allocates, and takes about 100 multiply-adds per sample at the
// higher of the two rates.
[[nodiscard]] juce::AudioBuffer<float> resampleImpulse(const float* samples, int numSamples, double fromRate,
                                                       double toRate);
