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
// treats every pair as fully correlated and delays nothing. The first prepare with a rate measures
// them.
struct AudioEngine::DynGainSet
{
    static constexpr int maxAlignDelay = 64;
    // The pair analysis plays at least this many samples per chunk, so that tiny host blocks do not
    // make it slow.
    static constexpr int minAnalysisChunk = 64;

    std::vector<std::unique_ptr<Model::IModelProcessor>> models; // ascending gain
    std::vector<float> gains;                                    // gain / 100
    std::vector<float> lowCorr;                                  // adjacent pairs, below 450 Hz
    std::vector<float> highCorr;                                 // adjacent pairs, above 450 Hz
    std::vector<int> alignDelay;                                 // samples, 0..64
    std::vector<std::array<float, maxAlignDelay>> rings;
    std::vector<int> ringPos;
    // n or 0: how much later each capture sounds than the first, in seconds, without the delay its
    // own resampling adds. The alignment delays are worked out from these at every rate.
    std::vector<double> captureOffsets;

    // Audio thread: delays one capture's output by its alignment delay.
    void applyAlignmentDelay(int modelIndex, float* samples, int numSamples) noexcept;

    // Not the audio thread (allocates; renders about 0.35 s of noise through each capture twice):
    // measures how each neighbouring pair lines up and correlates at this rate, sets the alignment
    // from it and leaves every capture prepared for this rate and block size with empty rings.
    void analyse(double sampleRate, int blockSize);

    // Not the audio thread (allocates): the alignment delays at this rate from captureOffsets, with
    // every capture present and prepared for it.
    void alignAt(double sampleRate);

    // Not the audio thread (may allocate): prepares every capture for this rate and block size, sets
    // the alignment delays for this rate and empties the delay rings. A sweep not yet measured is
    // analysed at this rate. Costs little for captures already configured for exactly this format
    // that have not played since.
    void prepare(double sampleRate, int blockSize);
};
