#pragma once

#include <vector>

// The factory cabinet: a synthetic impulse response of a blend of two microphones on a 4x12-like
// box. Each microphone hears a direct click and decaying body, cone and presence resonances; the
// blend is band-limited to the range a guitar speaker covers. The response is described in
// continuous time, so the versions rendered at different rates sound the same.

// The impulse response rendered at a sample rate, peak-normalised.
[[nodiscard]] std::vector<float> cabinetImpulse(double sampleRate);

// A mono 24-bit PCM WAV file of the samples.
[[nodiscard]] std::vector<unsigned char> wavFile(const std::vector<float>& samples, double sampleRate);
