#pragma once

#include "engine/audio_engine.h"
#include "engine/model_processor.h"

#include <array>
#include <memory>
#include <vector>

// A gain sweep: captures of one device at rising gain settings, played as one knob. Built whole off
// the audio thread, then lent to the engine; deleting it deletes its captures.
//
// The last five vectors are empty when the sweep was built without a sample rate: playback then
// treats every pair as fully correlated and delays nothing.
struct AudioEngine::DynGainSet
{
    static constexpr int maxAlignDelay = 64;

    std::vector<std::unique_ptr<Model::IModelProcessor>> models; // ascending gain
    std::vector<float> gains;                                    // gain / 100
    std::vector<float> lowCorr;                                  // adjacent pairs, below 450 Hz
    std::vector<float> highCorr;                                 // adjacent pairs, above 450 Hz
    std::vector<int> alignDelay;                                 // samples, 0..64
    std::vector<std::array<float, maxAlignDelay>> rings;
    std::vector<int> ringPos;

    // Audio thread: delays one capture's output by its alignment delay.
    void applyAlignmentDelay(int modelIndex, float* samples, int numSamples) noexcept;

    // Not the audio thread (may allocate): prepares every capture for this rate and block size and
    // empties the delay rings. Costs nothing for captures already configured for exactly this format
    // that have not played since.
    void prepare(double sampleRate, int blockSize);
};
