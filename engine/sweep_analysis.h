#pragma once

#include "engine/model_processor.h"

#include <vector>

// How two neighbouring captures of a gain sweep line up and how alike they sound, measured with a
// noise burst played through both. The sweep uses the lag to align the captures and the two band
// correlations to keep the level steady while it cross-fades between them.
struct SweepPairResult
{
    float lowCorr = 1.0f;  // below 450 Hz, -0.3 to 1
    float highCorr = 1.0f; // above 450 Hz, -0.3 to 1
    int lag = 0;           // samples, -64 to 64; positive when B's output is later than A's
};

// Builder thread (never the audio thread; allocates and renders about 0.35 s through each model).
// Both models must be prepared for (sampleRate, chunkSize); their state is left dirty, so the caller
// prepares them again before they play.
[[nodiscard]] SweepPairResult analyseSweepPair(Model::IModelProcessor& modelA, Model::IModelProcessor& modelB,
                                               double sampleRate, int chunkSize);

// The alignment delays from the accumulated offsets of the captures (offsets[0] = 0, each next one
// adds its pair's lag): every capture is delayed to line up with the latest one, at most 64 samples.
[[nodiscard]] std::vector<int> alignmentDelays(const std::vector<int>& offsets);
