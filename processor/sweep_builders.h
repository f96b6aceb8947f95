#pragma once

#include "engine/audio_engine.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <utility>
#include <vector>

namespace Library
{
class LibraryIndex;
}

// Making gain sweeps from capture files. Every builder runs off the audio thread (the message
// thread, or the thread that prepares the processor), allocates, reads and may write files, and
// renders the pair analysis: it may block for a noticeable time.
//
// Each builder takes the processor's current sample rate and block size (0 before the first
// prepareToPlay: the sweep is then built without pair analysis and must be prepared before it plays)
// and the current quality. A null result means no sweep; the caller keeps what it had.

// (gain 0..100, file path) of each capture.
using GainFileList = std::vector<std::pair<int, juce::String>>;

// Ascending gain; equal gains by file path.
[[nodiscard]] bool compareGainFiles(const std::pair<int, juce::String>& a,
                                    const std::pair<int, juce::String>& b);

// Loads the captures in the given order into one sweep and, with a sample rate, measures how each
// neighbouring pair lines up and correlates. Null for fewer than two files or when any capture fails
// to load.
[[nodiscard]] std::unique_ptr<AudioEngine::DynGainSet>
loadGainSweep(const GainFileList& files, double sampleRate, int blockSize, bool fullQuality);

// The captures a sweep would play, without loading them (cheap: the loads and the pair analysis are
// what takes long). Each is in the order its sweep plays, and empty when there are fewer than two.
//
// The library's amplifier captures of one gain group (the first of several with the same gain).
[[nodiscard]] GainFileList libraryGroupFiles(const Library::LibraryIndex& library, const juce::String& group);
// The embedded captures "PDL_" + pedal + " - G<gain>.zefx", written to the factory folder first;
// empty as well when one cannot be written.
[[nodiscard]] GainFileList embeddedPedalFiles(const juce::String& pedalName);
// What the drive slot's sweep of a named group plays, chosen as buildDriveSweep chooses.
[[nodiscard]] GainFileList driveSweepFiles(const Library::LibraryIndex& library, const juce::String& group);
// The built-in drive sweep's captures, written to the factory folder first.
[[nodiscard]] GainFileList builtInDriveSweepFiles();

// The library's amplifier captures of one gain group (the first of several with the same gain).
[[nodiscard]] std::unique_ptr<AudioEngine::DynGainSet>
buildSweepFromLibraryGroup(const Library::LibraryIndex& library, const juce::String& group, bool fullQuality,
                           double sampleRate, int blockSize);

// The embedded captures "PDL_" + pedal + " - G<gain>.zefx", written to the factory folder first.
[[nodiscard]] std::unique_ptr<AudioEngine::DynGainSet>
buildSweepFromEmbeddedPedal(const juce::String& pedalName, bool fullQuality, double sampleRate,
                            int blockSize);

// The drive slot's sweep of a named group: the library group, else the downloaded pedal, else (unless
// the environment variable ZEF_NO_EMBEDDED_PEDALS is set and not empty) the embedded pedal.
[[nodiscard]] std::unique_ptr<AudioEngine::DynGainSet> buildDriveSweep(const Library::LibraryIndex& library,
                                                                       const juce::String& group,
                                                                       bool fullQuality, double sampleRate,
                                                                       int blockSize);

// The built-in drive sweep of nine embedded captures, written to the factory folder first.
[[nodiscard]] std::unique_ptr<AudioEngine::DynGainSet>
buildBuiltInDriveSweep(bool fullQuality, double sampleRate, int blockSize);
