/*
 * Builds, on each call, one script that calls the page's onBackendState with a JavaScript object
 * literal holding the displayed state. The constructor resolves the pushed parameter IDs to
 * parameter pointers once. build then writes those values in push order, followed by meters, band
 * reductions, tuner, spectrum, file names, pack arrows, capture status and rig properties. Checks
 * that read the file system are cached across calls: the preset's read-only flag is cached by
 * path. The pack files and the trainer install share one countdown, so appendPackState must run
 * before build decrements it.
 */
#include "editor/state_push.h"

#include "capture/trainer_folder.h"
#include "editor/page_json.h"
#include "processor/plugin_processor.h"

#include <cmath>

namespace
{
// The file name less its last extension, of a path written with either separator.
juce::String fileStem(const juce::String& path)
{
    // Cuts after the last '/' and then after the last '\\', so "C:\\amps/foo.bar.nam" gives
    // "foo.bar.nam", which gives "foo.bar". A name without a dot and an empty path come back
    // unchanged.
    const auto name = path.fromLastOccurrenceOf("/", false, false).fromLastOccurrenceOf("\\", false, false);
    return name.containsChar('.') ? name.upToLastOccurrenceOf(".", false, false) : name;
}

void appendText(std::string& out, const juce::String& text)
{
    PageJson::appendQuoted(out, text);
}

void appendBool(std::string& out, bool value)
{
    out += value ? "true" : "false";
}

void appendInt(std::string& out, long long value)
{
    out += std::to_string(value);
}
} // namespace

StatePush::StatePush(ZefPluginProcessor& owner)
    : processor(owner)
{
    // An ID the value tree does not hold is left out, not pushed as null; the remaining entries
    // keep push order.
    for (const int index : StatePushOrder::pushedParameters)
    {
        // The table ID is copied by pointer and length, so no terminating null is needed.
        const juce::String id(zef::parameterTable[static_cast<std::size_t>(index)].id.data(),
                              zef::parameterTable[static_cast<std::size_t>(index)].id.size());
        if (auto* parameter = processor.parameterState.apvts.getParameter(id))
            pushedParameters.emplace_back(id, parameter);
    }
    spectrum.reserve(64);
}

void StatePush::appendPackState(std::string& out, PackFileSeen& seen, const char* pathKey,
                                const char* indexKey, const char* countKey)
{
    const auto& state = processor.parameterState.apvts.state;
    // The arrows show only for a pack that can be stepped through: its file is looked for when the
    // path changes and with the trainer check.
    const auto path = state.getProperty(pathKey).toString();
    // Rechecked when the path changes, and also when the countdown is at 1 or below. That is the
    // same build whose decrement below fires the trainer check. So with the countdown reset to 60,
    // an unchanged pack path is looked for again once every 60 builds.
    if (path != seen.path || trainerCheckCountdown <= 1)
    {
        seen.path = path;
        // An empty or relative path counts as absent without touching the file system.
        seen.exists = juce::File::isAbsolutePath(path) && juce::File(path).existsAsFile();
    }
    // Written as, for example, {has:true,i:3,n:12}; a missing index property reads 0 and a missing
    // count reads 1.
    out += "{has:";
    appendBool(out, seen.exists);
    out += ",i:";
    appendInt(out, static_cast<int>(state.getProperty(indexKey, 0)));
    out += ",n:";
    appendInt(out, static_cast<int>(state.getProperty(countKey, 1)));
    out += '}';
}

// The cache starts on an empty path with false, so an empty preset path never reaches the
// processor's check.
bool StatePush::presetIsReadOnly(const juce::String& path)
{
    // The test reads the file system: it is made again only when the preset changes.
    if (path != readOnlyCheckedPath)
    {
        readOnlyCheckedPath = path;
        // A relative path is never read-only; only absolute paths are checked with the processor.
        readOnlyPreset =
            juce::File::isAbsolutePath(path) && ZefPluginProcessor::isReadOnlyPreset(juce::File(path));
    }
    return readOnlyPreset;
}

bool StatePush::refreshTrainerInstalled()
{
    return Capture::isTrainerInstalled();
}

std::string StatePush::build()
{
    auto& state = processor.parameterState;
    // The snapshot is read once, so every live field below comes from the same moment.
    const auto live = processor.readEditorSnapshot();
    std::string out;
    out.reserve(12000);
    // The typeof guard makes the script do nothing on a page that has not defined onBackendState
    // yet.
    out += "if (typeof onBackendState === 'function') { onBackendState({params:{";
    for (std::size_t i = 0; i < pushedParameters.size(); ++i)
    {
        const auto& [id, parameter] = pushedParameters[i];
        appendText(out, id);
        out += ':';
        // Sends the plain value, not the normalised one: for a linear range of -20 to 20, a
        // normalised 0.75 is written as 10.0000.
        PageJson::appendFixed(out, parameter->convertFrom0to1(parameter->getValue()), 4);
        // The comma goes only between entries, so no trailing comma is left before the closing
        // brace.
        if (i + 1 < pushedParameters.size())
            out += ',';
    }
    // Six decimals keep the meters moving down to their -60 dB floor (0.001); fewer would round
    // everything below about -46 dBFS to silence.
    constexpr int meterDecimals = 6;
    out += "},meters:{input:";
    PageJson::appendFixed(out, live.inputPeak, meterDecimals);
    out += ",output:";
    PageJson::appendFixed(out, live.outputPeak, meterDecimals);
    out += ",outL:";
    PageJson::appendFixed(out, live.outputPeakLeft, meterDecimals);
    out += ",outR:";
    PageJson::appendFixed(out, live.outputPeakRight, meterDecimals);
    out += ",clip:";
    // The clip flag goes out as 1 or 0, not as a boolean.
    appendInt(out, live.clipped ? 1 : 0);
    out += "},mbGr:[";
    // The list follows the snapshot's array length; an empty array gives "[]".
    for (std::size_t band = 0; band < live.bandReductionsDb.size(); ++band)
    {
        if (band > 0)
            out += ',';
        PageJson::appendFixed(out, live.bandReductionsDb[band], 1);
    }
    out += "],tuner:{note:";
    appendText(out, live.tunerNote);
    out += ",cents:";
    PageJson::appendFixed(out, live.tunerCents, 2);
    out += "},sr:";
    out += PageJson::plainNumber(processor.getSampleRate());
    out += ",spectrum:[";
    // The member vector is refilled on each build; the page gets whatever length getSpectrum
    // leaves in it.
    processor.getSpectrum(spectrum);
    for (std::size_t i = 0; i < spectrum.size(); ++i)
    {
        if (i > 0)
            out += ',';
        PageJson::appendFixed(out, spectrum[i], 1);
    }
    out += "],modelName:";
    appendText(out, fileStem(state.getModelPath()));
    out += ",cabName:";
    appendText(out, fileStem(state.getCabPath()));
    out += ",model2Name:";
    appendText(out, fileStem(state.getModel2Path()));
    out += ",cab2Name:";
    appendText(out, fileStem(state.getCab2Path()));
    out += ",dualLatDelta:";
    out += std::to_string(live.ampLatencyGap);
    out += ",pedalModelName:";
    appendText(out, fileStem(state.getPedalModelPath()));
    out += ",ts9Sweep:";
    // Unlike the model and cab entries, this is the group text as stored, not a file stem.
    appendText(out, state.getDriveSweepGroup());
    out += ",ioSaved:{has:";
    appendBool(out, processor.hasSavedLevels());
    out += ",in:";
    PageJson::appendFixed(out, processor.getSavedInputGain(), 2);
    out += ",out:";
    PageJson::appendFixed(out, processor.getSavedOutputGain(), 2);
    out += "},packs:{amp:";
    appendPackState(out, ampPackFile, StateKeys::modelPackPath, StateKeys::modelPackIndex,
                    StateKeys::modelPackCount);
    out += ",pedal:";
    appendPackState(out, pedalPackFile, StateKeys::pedalModelPackPath, StateKeys::pedalModelPackIndex,
                    StateKeys::pedalModelPackCount);

    // The countdown starts at 0, so the first build goes to -1 and checks at once. After that it
    // runs 60, 59, … down to 0 and checks again, once every 60 builds.
    if (--trainerCheckCountdown < 1)
    {
        trainerInstalled = refreshTrainerInstalled();
        trainerCheckCountdown = 60;
    }
    auto& capture = processor.captureEngine;
    // Runs on every push, before any of the test values below is read.
    capture.analyseIoTest();
    // Both values are read once, so recording and hasRec agree, and so do progress and cmpLen.
    const int recordingState = capture.recordingState();
    const int sweepLength = capture.sweepLength();
    out += "},capture:{installed:";
    appendBool(out, trainerInstalled);
    out += ",recording:";
    appendBool(out, recordingState == Capture::CaptureEngine::recordingInProgress);
    out += ",hasRec:";
    appendBool(out, recordingState == Capture::CaptureEngine::recordingFinished);
    out += ",training:";
    appendBool(out, processor.isTrainingRunning());
    out += ",progress:";
    // A sweep shorter than one sample gives 0 instead of dividing by zero; 24000 of 96000 samples
    // gives 0.2500.
    PageJson::appendFixed(
        out, sweepLength >= 1 ? static_cast<double>(capture.recordedSamples()) / sweepLength : 0.0, 4);
    out += ",peak:";
    PageJson::appendFixed(out, capture.inputMeter.load(std::memory_order_relaxed), 4);
    out += ",recPeak:";
    PageJson::appendFixed(out, capture.recordPeak(), 4);
    out += ",sr48:";
    // True within 1 Hz of 48000, so 47999.5 counts and 44100 does not.
    appendBool(out, std::abs(capture.sampleRate.load(std::memory_order_relaxed) - 48000.0) <= 1.0);
    out += ",testPhase:";
    appendInt(out, capture.testPhase());
    out += ",testPeak:";
    PageJson::appendFixed(out, capture.testPeak(), 4);
    out += ",testLatMs:";
    PageJson::appendFixed(out, capture.testLatencyMs(), 1);
    out += ",testNoise:";
    PageJson::appendFixed(out, capture.testNoiseDb(), 1);
    out += ",testEsr:";
    PageJson::appendFixed(out, capture.testEsr(), 5);
    out += ",testClip:";
    appendBool(out, capture.testClip());
    out += ",testRateChanged:";
    appendBool(out, capture.testRateChanged());
    out += ",liveAB:";
    appendBool(out, capture.liveAB.load(std::memory_order_relaxed));
    out += ",cmpPlaying:";
    appendBool(out, capture.comparePlaying.load(std::memory_order_relaxed));
    out += ",cmpSrc:";
    // Only compareModel reads "model"; every other source value reads "real".
    appendText(out,
               capture.compareSource.load(std::memory_order_relaxed) == Capture::CaptureEngine::compareModel
                   ? "model"
                   : "real");
    out += ",cmpPos:";
    // Sample counts are divided by 48000 whatever the device rate: 72000 gives 1.50 s here, and a
    // 96000-sample sweep gives a cmpLen of 2.0.
    PageJson::appendFixed(out, capture.comparePos.load(std::memory_order_relaxed) / 48000.0, 2);
    out += ",cmpLen:";
    PageJson::appendFixed(out, sweepLength / 48000.0, 1);
    out += "},modelType:";
    appendText(out, state.getModelType());
    out += ",presetName:";
    appendText(out, state.getPresetName());
    out += ",presetPath:";
    appendText(out, state.getPresetPath());
    out += ",presetLoads:";
    appendInt(out, processor.getPresetLoadCount());
    out += ",presetReadOnly:";
    // Reads the cached result, so an unchanged preset path costs no file access.
    appendBool(out, presetIsReadOnly(state.getPresetPath()));
    out += ",ampPath:";
    appendText(out, state.getModelPath());
    out += ",cabPath:";
    appendText(out, state.getCabPath());
    out += ",cab2Path:";
    appendText(out, state.getCab2Path());
    out += ",pedalModelPath:";
    appendText(out, state.getPedalModelPath());
    out += ",pedalChain:";
    appendText(out, state.getPedalChain());
    out += ",gateLearning:";
    appendBool(out, live.gateLearning);
    out += ",outputLearning:";
    appendBool(out, live.outputLearning);
    out += ",dynGainActive:";
    appendBool(out, live.ampSweepPlays);
    out += ",pedalDynActive:";
    appendBool(out, live.pedalSweepPlays);
    out += ",ts9DynActive:";
    appendBool(out, live.driveSweepPlays);
    out += ",abSlot:";
    // Slot B goes out as 1 and slot A as 0.
    appendInt(out, state.isBActive() ? 1 : 0);
    out += ",standalone:";
    appendBool(out, processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone);
    // Closes the state object, the call and the if block opened at the start.
    out += "}); }";
    return out;
}
