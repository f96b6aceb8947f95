/*
 * Captures a device's response to a sweep, measures the audio interface's round trip, and plays
 * takes back for comparison and live A/B. The message thread builds a Take, TestRun or LiveSetup
 * whole and publishes it through takeSlot, testSlot or liveSlot. The audio thread reads the
 * current object through a slot Reader and advances it with atomics: positions, peaks, onset and
 * the state or phase fields. The message thread then analyses a finished I/O test, which gives
 * noise, clipping, a refined onset and ESR, and shifts a finished recording by the measured
 * latency. Replaced objects are released later by freeRetiredBuffers on the message thread. Each
 * object stores deviceRestarts as it was when published, and the audio thread drops or mutes the
 * object once that count moves on.
 */
#include "capture/capture_engine.h"
#include "engine/fast_fft.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace Capture
{
namespace
{
// Builds the String from bytes read as UTF-8, so the escaped non-ASCII bytes in the messages below
// form their characters and are not read in the default encoding.
juce::String utf8(const char* text)
{
    return juce::String::fromUTF8(text);
}

// Audio thread: the largest absolute sample of `count` samples.
float magnitudeOf(const float* samples, int count) noexcept
{
    // An empty or negative count has no samples: the magnitude is 0 and findMinAndMax is never
    // called with it.
    if (count <= 0)
        return 0.0f;
    const auto range = juce::FloatVectorOperations::findMinAndMax(samples, count);
    // The peak is the larger of |min| and |max|. For example, a range of -0.7..0.4 gives 0.7.
    return std::max(std::abs(range.getStart()), std::abs(range.getEnd()));
}

// Audio thread: copies `count` samples of `source` into every channel of the block and silences
// the rest of it.
void playIntoEveryChannel(juce::AudioBuffer<float>& buffer, const float* source, int count) noexcept
{
    // For example, a 512-sample block with count 100 gets 100 source samples in each channel, and
    // the remaining 412 are cleared.
    const int numSamples = buffer.getNumSamples();
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        if (count > 0)
            juce::FloatVectorOperations::copy(buffer.getWritePointer(channel), source, count);
        // A negative count is treated as 0, so the whole channel is cleared and nothing is copied.
        const int from = std::max(count, 0);
        if (from < numSamples)
            buffer.clear(channel, from, numSamples - from);
    }
}

// Audio thread: copies the block's input channel 0 (zeros for a cleared block) into `destination`
// and returns the magnitude of what was copied.
float takeInput(const juce::AudioBuffer<float>& buffer, float* destination, int count) noexcept
{
    // The cleared flag lets the copy skip reading channel 0: the destination gets zeros and the
    // magnitude is 0.
    if (buffer.hasBeenCleared())
    {
        juce::FloatVectorOperations::clear(destination, count);
        return 0.0f;
    }
    const float* input = buffer.getReadPointer(0);
    juce::FloatVectorOperations::copy(destination, input, count);
    // The magnitude covers only the `count` samples that were copied, not the whole block.
    return magnitudeOf(input, count);
}

// The threshold crossing comes late on a quiet return: the chirp fades in over 5 ms and starts at
// 80 Hz, so a return just loud enough crosses only near a peak in its first periods. The lag of
// the best match with the chirp is searched from this far before the crossing.
constexpr double matchSearchBeforeSeconds = 0.025;
// At 48 kHz the search runs from 1200 samples before the crossing to 240 after it.
constexpr double matchSearchAfterSeconds = 0.005;
// Below this normalised correlation the return is not the chirp (a click, a step, mostly noise) and
// its lag means nothing: the crossing stands.
constexpr double chirpMatchMinimum = 0.3;

// A lag of -1 means no lag was examined, either because the chirp was empty or the search range
// was inverted.
struct ChirpMatch
{
    int lag = -1;
    double correlation = 0.0; // normalised, 0..1
};

// Message thread: sum of chirp[k] * input[lag + k] in double precision.
double correlationAt(const float* chirp, const float* input, int lag, int chirpLength) noexcept
{
    // Precondition: input holds at least lag + chirpLength samples.
    double sum = 0.0;
    for (int k = 0; k < chirpLength; ++k)
        sum += static_cast<double>(chirp[k]) * input[lag + k];
    return sum;
}

// Message thread: the lag in [from, to] where `input` best matches `chirp` (the largest
// |cross-correlation|, so an inverted return counts). `input` must hold to + chirpLength samples.
ChirpMatch matchChirp(const float* chirp, int chirpLength, const float* input, int from, int to)
{
    ChirpMatch match;
    // An empty chirp or an inverted range returns the default match, with lag -1 and correlation
    // 0.
    if (chirpLength < 1 || to < from)
        return match;
    // Example: from 0, to 1440 and a 48000-sample chirp give 1441 lags and a span of 49440. log2
    // of that is about 15.6, rounded up to order 16, so size is 65536 (or larger if
    // FastFft::minOrder is higher).
    const int lags = to - from + 1;
    const int span = lags - 1 + chirpLength;
    const int order = juce::jmax(FastFft::minOrder, juce::roundToInt(std::ceil(std::log2(span))));
    const int size = 1 << order;

    // Circular correlation by FFT: with span <= size, no lag below `lags` wraps around.
    std::vector<float> received(2 * static_cast<size_t>(size), 0.0f);
    std::vector<float> sent(2 * static_cast<size_t>(size), 0.0f);
    // This copies exactly from..to + chirpLength - 1, which is why the caller must supply to +
    // chirpLength samples.
    std::copy(input + from, input + from + span, received.begin());
    std::copy(chirp, chirp + chirpLength, sent.begin());
    (void)FastFft::registerWithJuce();
    const juce::dsp::FFT fft(order);
    fft.performRealOnlyForwardTransform(received.data(), true);
    fft.performRealOnlyForwardTransform(sent.data(), true);
    // Multiplying by the conjugate of the chirp's spectrum turns the inverse into
    // cross-correlation. Index lag then holds the sum of input[from + lag + k] * chirp[k], and the
    // largest index used, span - 1, stays below size, so nothing wraps.
    for (int bin = 0; bin <= size / 2; ++bin)
    {
        const std::complex<float> a(received[2 * bin], received[2 * bin + 1]);
        const std::complex<float> b(sent[2 * bin], sent[2 * bin + 1]);
        const auto product = a * std::conj(b);
        received[2 * bin] = product.real();
        received[2 * bin + 1] = product.imag();
    }
    // A scale common to all lags would not change which one has the largest magnitude.
    fft.performRealOnlyInverseTransform(received.data());

    // best is relative to `from`. The absolute value lets an inverted return win just as an
    // upright one does.
    int best = 0;
    for (int lag = 1; lag < lags; ++lag)
        if (std::abs(received[static_cast<size_t>(lag)]) > std::abs(received[static_cast<size_t>(best)]))
            best = lag;

    // Settled in double precision among the neighbours, where float rounding could swap two lags.
    double bestSum = 0.0;
    // The neighbours are clamped to [from, to]. For example, best 10 with from 100 checks lags
    // 108..112.
    for (int lag = std::max(from, from + best - 2); lag <= std::min(to, from + best + 2); ++lag)
    {
        const double sum = correlationAt(chirp, input, lag, chirpLength);
        // The first lag checked is always taken. A later one replaces it only when strictly
        // larger, so a tie keeps the earlier lag.
        if (match.lag < 0 || std::abs(sum) > std::abs(bestSum))
        {
            match.lag = lag;
            bestSum = sum;
        }
    }
    // Dividing by both energies gives a value in 0..1 (Cauchy–Schwarz), so a quiet return that has
    // the chirp's shape still scores high.
    double chirpEnergy = 0.0;
    double inputEnergy = 0.0;
    for (int k = 0; k < chirpLength; ++k)
    {
        chirpEnergy += static_cast<double>(chirp[k]) * chirp[k];
        inputEnergy += static_cast<double>(input[match.lag + k]) * input[match.lag + k];
    }
    // If either energy is zero the correlation stays 0, below chirpMatchMinimum, and refineOnset
    // keeps the threshold crossing.
    if (chirpEnergy > 0.0 && inputEnergy > 0.0)
        match.correlation = std::abs(bestSum) / std::sqrt(chirpEnergy * inputEnergy);
    return match;
}
} // namespace

// ---------------------------------------------------------------- message thread

CaptureEngine::PreparedTake::PreparedTake() = default;
CaptureEngine::PreparedTake::~PreparedTake() = default;
CaptureEngine::PreparedTake::PreparedTake(PreparedTake&&) noexcept = default;
CaptureEngine::PreparedTake& CaptureEngine::PreparedTake::operator=(PreparedTake&&) noexcept = default;

// Refuses while a take is recording or an arming is pending, and whenever the device is not at the
// capture rate. The rate is shown to one decimal, so 44100 Hz reads as "44.1 kHz".
juce::String CaptureEngine::refusalForDevice() const
{
    if (recordingState() == recordingInProgress || arming.load(std::memory_order_relaxed))
        return "Capture already in progress";
    const double rate = sampleRate.load(std::memory_order_relaxed);
    if (!atCaptureRate())
        return "Audio device must run at 48 kHz for capture (currently " + juce::String(rate / 1000.0, 1) +
               " kHz)";
    return {};
}

// Adds the sweep file's existence to the device checks. It does not read the file.
juce::String CaptureEngine::checkCaptureStart(const juce::File& sweepFile) const
{
    if (auto refusal = refusalForDevice(); refusal.isNotEmpty())
        return refusal;
    if (!sweepFile.existsAsFile())
        return utf8("Sweep file not found \xe2\x80\x94 run the trainer setup first");
    return {};
}

// failure is preset, so each early return below carries a reason. It is cleared only once a take
// has been built.
CaptureEngine::PreparedTake CaptureEngine::prepareCapture(const juce::File& sweepFile, float levelDb)
{
    PreparedTake prepared;
    prepared.failure = "Could not read sweep file";
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(sweepFile));
    if (reader == nullptr)
        return prepared;
    // Rates within 1 Hz of captureRate are accepted.
    if (std::abs(reader->sampleRate - captureRate) > 1.0)
    {
        prepared.failure = "Sweep file is not 48 kHz";
        return prepared;
    }
    // An empty, unreadable or absurdly long sweep is refused before anything depends on it.
    const auto length = reader->lengthInSamples;
    // A file with no channels, no samples, or more than longestSweepSeconds at the capture rate is
    // refused. The length bound also keeps the int casts below in range.
    if (reader->numChannels < 1 || length < 1 ||
        length > static_cast<juce::int64>(longestSweepSeconds * captureRate))
        return prepared;

    auto sweep = std::make_shared<juce::AudioBuffer<float>>(1, static_cast<int>(length));
    // Only the left channel is read into the mono sweep.
    if (!reader->read(sweep.get(), 0, static_cast<int>(length), 0, true, false))
        return prepared;

    auto take = std::make_unique<Take>();
    take->sweep = std::move(sweep);
    // The recording has the sweep's length and starts zeroed, so whatever is not recorded stays
    // silent.
    take->recording = std::make_shared<juce::AudioBuffer<float>>(1, static_cast<int>(length));
    take->recording->clear();
    // The sweep reaches a real amplifier through the reamp box: nothing plays it above its own level.
    levelDb = std::min(levelDb, 0.0f);
    // Example: -6 dB gives 10^(-0.3), about 0.501. Anything at or below -100 dB gives exactly 0,
    // and +3 dB was already clamped to 0 dB, giving a gain of 1.
    take->sweepGain = levelDb > -100.0f ? std::pow(10.0f, levelDb / 20.0f) : 0.0f;
    prepared.take = std::move(take);
    prepared.failure.clear();
    return prepared;
}

// Publishing the take is what starts the recording: the audio thread picks it up in
// processCaptureBlock on its next block.
juce::String CaptureEngine::startCapture(PreparedTake prepared)
{
    freeRetiredBuffers();
    // Counted before the rate is checked: a restart in between ends the take at its first block.
    const int restarts = deviceRestarts.load(std::memory_order_acquire);
    // This check repeats the one in checkCaptureStart because the device may have changed while
    // the sweep was being read.
    if (auto refusal = refusalForDevice(); refusal.isNotEmpty())
        return refusal;
    if (prepared.take == nullptr)
        return prepared.failure.isNotEmpty() ? prepared.failure : juce::String("Could not read sweep file");
    // processCaptureBlock compares this count with the engine's on every block.
    prepared.take->deviceRestarts = restarts;

    // Compare playback stops and rewinds, so it never plays from the take that is about to be
    // replaced.
    comparePlaying.store(false, std::memory_order_relaxed);
    comparePos.store(0, std::memory_order_relaxed);
    // The take arrives whole, already in the recording state.
    takeSlot.publish(std::move(prepared.take));
    return {};
}

// armingNumber identifies this attempt. The arming flag makes refusalForDevice and isIdle report
// busy while the sweep is read elsewhere.
juce::String CaptureEngine::beginArming(const juce::File& sweepFile, int& armingNumber)
{
    if (auto refusal = checkCaptureStart(sweepFile); refusal.isNotEmpty())
        return refusal;
    // Each start gets a higher number, so finishArming can recognise results from superseded
    // attempts.
    armingNumber = ++latestArming;
    arming.store(true, std::memory_order_relaxed);
    return {};
}

// The exchange clears arming exactly once. It must happen before startCapture, whose
// refusalForDevice would otherwise refuse on this arming's own flag.
juce::String CaptureEngine::finishArming(int armingNumber, PreparedTake prepared, const juce::String& refusal)
{
    // A cancelled arming's read may finish after a new start: it must not take the new one's place.
    if (armingNumber != latestArming || !arming.exchange(false, std::memory_order_relaxed))
        return "Cancelled";
    if (refusal.isNotEmpty())
        return refusal;
    return startCapture(std::move(prepared));
}

// The synchronous path: it reads the sweep and starts in one call on the calling thread.
juce::String CaptureEngine::startCapture(const juce::File& sweepFile, float levelDb)
{
    freeRetiredBuffers();
    if (auto refusal = checkCaptureStart(sweepFile); refusal.isNotEmpty())
        return refusal;
    return startCapture(prepareCapture(sweepFile, levelDb));
}

// Layout at fs = 48000: 19200 samples of silence, a 48000-sample chirp from 19200, 0.5 s of
// silence, and a second chirp at 91200. The total is 163200 samples, leaving a 24000-sample tail,
// with fades of 240 samples.
std::unique_ptr<CaptureEngine::TestRun> CaptureEngine::buildTestRun(double fs)
{
    auto run = std::make_unique<TestRun>();
    run->fs = fs;
    run->chirpLength = static_cast<int>(fs);
    run->chirp1Start = static_cast<int>(2.0 * fs / 5.0);
    const int halfSecond = static_cast<int>(fs / 2.0);
    run->chirp2Start = run->chirpLength + halfSecond + run->chirp1Start;
    const int total = 2 * (run->chirpLength + halfSecond) + run->chirp1Start;
    // fs / 200 is 5 ms. At least one sample is used so the fade divisions never divide by zero.
    const int fade = std::max(1, static_cast<int>(fs / 200.0));

    run->signal.setSize(1, total);
    run->signal.clear();
    auto* signal = run->signal.getWritePointer(0);
    const double duration = run->chirpLength / fs;
    const double logRatio = std::log(75.0); // 6000 Hz / 80 Hz
    for (int i = 0; i < run->chirpLength; ++i)
    {
        double envelope = 1.0;
        // Linear fade-in over the first `fade` samples and fade-out over the last, which avoids a
        // click at each end.
        if (i < fade)
            envelope = static_cast<double>(i) / fade;
        else if (i > run->chirpLength - fade)
            envelope = static_cast<double>(run->chirpLength - i) / fade;
        // 160π is 2π·80, so the instantaneous frequency is 80·exp(t·logRatio/duration). It rises
        // from 80 Hz at the start to 6000 Hz at t = duration.
        const double phase = 160.0 * juce::MathConstants<double>::pi * duration / logRatio *
                             (std::exp(i / fs / duration * logRatio) - 1.0);
        // The peak is 0.5, and both chirps are written from the same samples so the ESR can
        // compare the two returns.
        const auto value = static_cast<float>(0.5 * envelope * std::sin(phase));
        signal[run->chirp1Start + i] = value;
        signal[run->chirp2Start + i] = value;
    }
    // The recording matches the signal's length, so every position played has a slot to record
    // into.
    run->recording.setSize(1, total);
    run->recording.clear();
    return run;
}

juce::String CaptureEngine::startIoTest()
{
    freeRetiredBuffers();
    if (recordingState() == recordingInProgress || arming.load(std::memory_order_relaxed))
        return utf8("Capture in progress \xe2\x80\x94 stop it first");
    if (testPhase() == testRunning)
        return "Test already running";
    const double fs = sampleRate.load(std::memory_order_relaxed);
    // A zero, negative or NaN rate means no device has reported a rate.
    if (!(fs > 0.0))
        return "Audio device is not running";
    auto run = buildTestRun(fs);
    // processIoTestBlock ends the run as failed once this count moves on.
    run->deviceRestarts = deviceRestarts.load(std::memory_order_acquire);
    testSlot.publish(std::move(run));
    return {};
}

juce::String CaptureEngine::startLiveAB(int mainIn, int captureIn, int captureOut, int mainOut, int capacity)
{
    freeRetiredBuffers();
    if (recordingState() == recordingInProgress || arming.load(std::memory_order_relaxed))
        return utf8("Capture in progress \xe2\x80\x94 stop it first");
    if (testPhase() == testRunning)
        return "I/O test in progress";

    // The scratch has three channels: 0 for the main input, 1 for the capture input, and 2 for the
    // model, which runs in place. capacity is floored at minimumLiveScratch.
    auto setup = std::make_unique<LiveSetup>();
    setup->mainIn = mainIn;
    setup->captureIn = captureIn;
    setup->captureOut = captureOut;
    setup->mainOut = mainOut;
    setup->scratch.setSize(3, std::max(capacity, minimumLiveScratch));
    setup->scratch.clear();
    setup->deviceRestarts = deviceRestarts.load(std::memory_order_acquire);
    liveSlot.publish(std::move(setup));
    comparePlaying.store(false, std::memory_order_relaxed);
    // The setup is published before this release store, so a block that sees liveAB set also finds
    // its setup.
    liveAB.store(true, std::memory_order_release);
    return {};
}

// Returns whether compare playback was running. The compare-exchanges move only a running take or
// test to idle, so finished ones stay readable.
bool CaptureEngine::cancel()
{
    const bool wasPlaying = comparePlaying.exchange(false, std::memory_order_acq_rel);
    arming.store(false, std::memory_order_relaxed);
    if (auto* take = takeSlot.current())
    {
        int expected = recordingInProgress;
        take->state.compare_exchange_strong(expected, noRecording, std::memory_order_acq_rel);
    }
    if (auto* run = testSlot.current())
    {
        int expected = testRunning;
        run->phase.compare_exchange_strong(expected, testIdle, std::memory_order_acq_rel);
    }
    return wasPlaying;
}

// Prepare and finish work with the slots, while run() touches only the buffers the Alignment
// holds. This synchronous form does all three steps in order.
int CaptureEngine::alignRecording()
{
    auto alignment = prepareAlignment();
    alignment.run();
    return finishAlignment(alignment);
}

CaptureEngine::Alignment CaptureEngine::prepareAlignment()
{
    // Analysis runs first so the onset refinement is done before the latency is read.
    analyseIoTest(); // the latency the recording moves by is the refined one
    Alignment alignment;
    const auto* take = takeSlot.current();
    if (take == nullptr || take->state.load(std::memory_order_acquire) != recordingFinished)
        return alignment;
    alignment.recording = take->recording;
    // A non-negative alignShift means this take was shifted already. The shift is reported again
    // and not applied twice.
    if (take->alignShift >= 0)
    {
        alignment.shift = take->alignShift;
        alignment.alreadyAligned = true;
        return alignment;
    }
    const float latency = testLatencyMs();
    // A missing test reports -1 ms, which fails this check. The alignment then keeps its default
    // shift.
    if (!(latency >= 0.0f && latency <= 1000.0f))
        return alignment;
    // Example: 5 ms at 48 kHz is 240 samples, less alignPreRoll. A negative result becomes 0, and
    // the shift is capped at length - 1.
    const auto delay =
        static_cast<int>(std::round(static_cast<double>(latency) * 0.001 * captureRate)) - alignPreRoll;
    const int length = take->recording->getNumSamples();
    alignment.shift = delay < 0 ? 0 : std::max(0, std::min(delay, length - 1));
    return alignment;
}

void CaptureEngine::Alignment::run()
{
    // With no recording, an earlier alignment or no shift there is nothing to copy, and result()
    // returns the recording itself.
    if (recording == nullptr || alreadyAligned || shift <= 0)
        return;
    const int length = recording->getNumSamples();
    aligned = std::make_shared<juce::AudioBuffer<float>>(1, length);
    aligned->clear();
    // Samples from shift onward move to the start and the tail stays zero. For example, length
    // 1000 and shift 240 fill 0..759 from 240..999.
    aligned->copyFrom(0, 0, *recording, 0, shift, length - shift);
}

const juce::AudioBuffer<float>* CaptureEngine::Alignment::result() const noexcept
{
    return aligned != nullptr ? aligned.get() : recording.get();
}

// The current take must still hold the same recording and be finished. Otherwise a take published
// in the meantime is left alone: the known shift is returned when already aligned, and -1
// otherwise.
int CaptureEngine::finishAlignment(const Alignment& alignment)
{
    freeRetiredBuffers();
    auto* take = takeSlot.current();
    if (take == nullptr || alignment.recording == nullptr || take->recording != alignment.recording ||
        take->state.load(std::memory_order_acquire) != recordingFinished)
        return alignment.alreadyAligned ? alignment.shift : -1;
    if (alignment.alreadyAligned || alignment.shift < 0)
        return alignment.shift;
    // A zero shift copies nothing, so only the take's alignShift is set and no new take is needed.
    if (alignment.aligned == nullptr)
    {
        take->alignShift = alignment.shift;
        return alignment.shift;
    }

    // Compare playback may be reading this recording: the shifted one is a new take.
    auto next = std::make_unique<Take>();
    next->sweep = take->sweep;
    next->sweepGain = take->sweepGain;
    next->recording = alignment.aligned;
    // The copy keeps the position, peak and finished state, so the status getters read the same
    // values for the shifted take.
    next->recordPos.store(take->recordPos.load(std::memory_order_relaxed), std::memory_order_relaxed);
    next->recordPeak.store(take->recordPeak.load(std::memory_order_relaxed), std::memory_order_relaxed);
    next->state.store(recordingFinished, std::memory_order_relaxed);
    next->alignShift = alignment.shift;
    takeSlot.publish(std::move(next));
    return alignment.shift;
}

void CaptureEngine::analyseIoTest()
{
    freeRetiredBuffers();
    auto* run = testSlot.current();
    // analysed makes this run once per finished test, however often the status is polled.
    if (run == nullptr || run->analysed || run->phase.load(std::memory_order_acquire) != testFinished)
        return;
    run->analysed = true;
    // analysed is already set, so the noise, clip, onset and ESR values are never computed for
    // this run.
    if (run->rateChanged.load(std::memory_order_relaxed))
        return; // nothing it recorded can be trusted

    const float* input = run->recording.getReadPointer(0);
    const int length = run->recording.getNumSamples();
    const double fs = run->fs;

    // The noise window runs from 50 ms to the first chirp. At 48 kHz that is samples 2400..19199,
    // 16800 in all.
    const int noiseFrom = static_cast<int>(fs / 20.0);
    const int noiseTo = std::min(run->chirp1Start, length);
    const int count = std::max(0, noiseTo - noiseFrom);
    double squares = 0.0;
    for (int i = noiseFrom; i < noiseTo; ++i)
        squares += static_cast<double>(input[i]) * input[i];
    // A window of one sample is divided by 1, and an empty window gives 0 and so -120 dB.
    const double mean = count == 0 ? 0.0 : squares / (count < 2 ? 1 : count);
    const double rms = std::sqrt(mean);
    // Example: an RMS of 0.001 stores -60 dB. Silence and anything quieter than -120 dB store
    // -120.
    run->noiseDb.store(rms > 0.0 ? static_cast<float>(std::max(20.0 * std::log10(rms), -120.0)) : -120.0f,
                       std::memory_order_relaxed);

    run->clip.store(run->peak.load(std::memory_order_relaxed) >= clipThreshold, std::memory_order_relaxed);

    // The onset is refined before the ESR so the two returns are compared from the matched lag.
    refineOnset(*run);
    const int onset = run->onset.load(std::memory_order_relaxed);
    if (onset < 0)
        return;
    // The compared length is limited by the gap between the chirp starts, by the chirp plus fs/4,
    // and by what remains after the second return. At 48 kHz with onset 240 these are 71760, 60000
    // and 71760, so n is 60000.
    const int n =
        std::min({run->chirp2Start - run->chirp1Start - onset, run->chirpLength + static_cast<int>(fs / 4.0),
                  length - (run->chirp2Start + onset)});
    if (n < 1)
        return;
    const float* first = input + run->chirp1Start + onset;
    const float* second = input + run->chirp2Start + onset;
    double error = 0.0;
    double signal = 0.0;
    for (int k = 0; k < n; ++k)
    {
        const double difference = static_cast<double>(first[k]) - second[k];
        error += difference * difference;
        signal += static_cast<double>(first[k]) * first[k];
    }
    // ESR is the energy of the difference over the energy of the first return: 0 for identical
    // returns. A near-silent first return leaves esr unset by this call.
    if (signal > 1e-12)
        run->esr.store(static_cast<float>(error / signal), std::memory_order_relaxed);
}

void CaptureEngine::refineOnset(TestRun& run)
{
    // Nothing crossed the threshold: nothing came back, and there is no latency to refine.
    const int crossing = run.onset.load(std::memory_order_relaxed);
    if (crossing < 0)
        return;
    // Lags up to `available` keep lag + chirpLength within the recording from chirp1Start, which
    // is matchChirp's precondition.
    const int available = run.recording.getNumSamples() - run.chirp1Start - run.chirpLength;
    // Example at 48 kHz: a crossing at 1500 searches lags 300..1740, clamped to 0 and `available`.
    const int from = std::max(0, crossing - static_cast<int>(run.fs * matchSearchBeforeSeconds));
    const int to = std::min(crossing + static_cast<int>(run.fs * matchSearchAfterSeconds), available);
    const auto match = matchChirp(run.signal.getReadPointer(0, run.chirp1Start), run.chirpLength,
                                  run.recording.getReadPointer(0, run.chirp1Start), from, to);
    // A weak or absent match keeps the threshold crossing and its latency.
    if (match.lag < 0 || match.correlation < chirpMatchMinimum)
        return;
    run.onset.store(match.lag, std::memory_order_relaxed);
    // Onset and latency are measured from chirp1Start, where the chirp leaves. For example, lag
    // 480 at 48 kHz is 10 ms.
    run.latencyMs.store(static_cast<float>(match.lag * 1000.0 / run.fs), std::memory_order_relaxed);
}

bool CaptureEngine::exportRecordingWav(const juce::File& file) const
{
    // Only a finished take's recording is exported. The shared pointer keeps it alive even if a
    // new take is published during the write.
    const auto recording = finishedRecording();
    return recording != nullptr && writeRecordingWav(*recording, file);
}

std::shared_ptr<const juce::AudioBuffer<float>> CaptureEngine::finishedRecording() const
{
    const auto* take = takeSlot.current();
    if (take == nullptr || take->state.load(std::memory_order_acquire) != recordingFinished)
        return nullptr;
    return take->recording;
}

bool CaptureEngine::writeRecordingWav(const juce::AudioBuffer<float>& recording, const juce::File& file)
{
    // An existing directory counts as success. The write fails only if the folder cannot be made.
    if (!file.getParentDirectory().createDirectory())
        return false;

    // Written beside the target and moved over it only when complete: a failed write keeps the
    // file that was there.
    juce::TemporaryFile temporary(file);
    {
        std::unique_ptr<juce::OutputStream> stream(temporary.getFile().createOutputStream());
        if (stream == nullptr)
            return false;
        juce::WavAudioFormat wav;
        // Mono 24-bit WAV at captureRate, whatever rate the recording was made at.
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), captureRate, 1, 24, {}, 0));
        if (writer == nullptr)
            return false;
        (void)stream.release(); // the writer owns the stream now
        if (!writer->writeFromAudioSampleBuffer(recording, 0, recording.getNumSamples()))
            return false;
        if (!writer->flush())
            return false;
    }
    // If this move fails or an earlier step returns, the temporary file is deleted when it goes
    // out of scope.
    return temporary.overwriteTargetFileWithTemporary();
}

// Releases the objects each slot has replaced. The message-thread entry points call this before
// publishing anything new.
void CaptureEngine::freeRetiredBuffers() noexcept
{
    takeSlot.freeRetired();
    testSlot.freeRetired();
    liveSlot.freeRetired();
}

// ---------------------------------------------------------------- status

int CaptureEngine::recordingState() const noexcept
{
    const auto* take = takeSlot.current();
    // No take reads as noRecording, which the refusals and isIdle treat as free.
    return take != nullptr ? take->state.load(std::memory_order_acquire) : noRecording;
}

int CaptureEngine::recordedSamples() const noexcept
{
    const auto* take = takeSlot.current();
    return take != nullptr ? take->recordPos.load(std::memory_order_relaxed) : 0;
}

int CaptureEngine::sweepLength() const noexcept
{
    const auto* take = takeSlot.current();
    return take != nullptr ? take->sweep->getNumSamples() : 0;
}

float CaptureEngine::recordPeak() const noexcept
{
    const auto* take = takeSlot.current();
    return take != nullptr ? take->recordPeak.load(std::memory_order_relaxed) : 0.0f;
}

// -1 means there is no take, or the take has not been aligned.
int CaptureEngine::alignShift() const noexcept
{
    const auto* take = takeSlot.current();
    return take != nullptr ? take->alignShift : -1;
}

int CaptureEngine::testPhase() const noexcept
{
    const auto* run = testSlot.current();
    return run != nullptr ? run->phase.load(std::memory_order_acquire) : testIdle;
}

float CaptureEngine::testPeak() const noexcept
{
    const auto* run = testSlot.current();
    return run != nullptr ? run->peak.load(std::memory_order_relaxed) : 0.0f;
}

float CaptureEngine::testLatencyMs() const noexcept
{
    const auto* run = testSlot.current();
    // -1 means there is no test, or no latency has been found; prepareAlignment rejects it.
    return run != nullptr ? run->latencyMs.load(std::memory_order_relaxed) : -1.0f;
}

float CaptureEngine::testNoiseDb() const noexcept
{
    const auto* run = testSlot.current();
    return run != nullptr ? run->noiseDb.load(std::memory_order_relaxed) : -120.0f;
}

float CaptureEngine::testEsr() const noexcept
{
    const auto* run = testSlot.current();
    return run != nullptr ? run->esr.load(std::memory_order_relaxed) : -1.0f;
}

bool CaptureEngine::testClip() const noexcept
{
    const auto* run = testSlot.current();
    return run != nullptr && run->clip.load(std::memory_order_relaxed);
}

int CaptureEngine::testOnset() const noexcept
{
    const auto* run = testSlot.current();
    return run != nullptr ? run->onset.load(std::memory_order_relaxed) : -1;
}

bool CaptureEngine::testRateChanged() const noexcept
{
    const auto* run = testSlot.current();
    return run != nullptr && run->rateChanged.load(std::memory_order_relaxed);
}

// Idle needs all four activities to be off: a recording, an arming, a running test and live A/B.
bool CaptureEngine::isIdle() const noexcept
{
    return recordingState() != recordingInProgress && !arming.load(std::memory_order_relaxed) &&
           testPhase() != testRunning && !liveAB.load(std::memory_order_acquire);
}

const juce::AudioBuffer<float>* CaptureEngine::recordingBuffer() const noexcept
{
    const auto* take = takeSlot.current();
    return take != nullptr ? take->recording.get() : nullptr;
}

const juce::AudioBuffer<float>* CaptureEngine::sweepBuffer() const noexcept
{
    const auto* take = takeSlot.current();
    return take != nullptr ? take->sweep.get() : nullptr;
}

const juce::AudioBuffer<float>* CaptureEngine::testSignalBuffer() const noexcept
{
    const auto* run = testSlot.current();
    return run != nullptr ? &run->signal : nullptr;
}

const juce::AudioBuffer<float>* CaptureEngine::testRecordingBuffer() const noexcept
{
    const auto* run = testSlot.current();
    return run != nullptr ? &run->recording : nullptr;
}

int CaptureEngine::liveCapacity() const noexcept
{
    const auto* live = liveSlot.current();
    return live != nullptr ? live->scratch.getNumSamples() : 0;
}

// True while processLiveAbBlock is muting because the device restarted after the routing was set
// up.
bool CaptureEngine::liveNeedsRestart() const noexcept
{
    const auto* live = liveSlot.current();
    return liveAB.load(std::memory_order_acquire) && live != nullptr &&
           live->deviceRestarts != deviceRestarts.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------- audio thread

void CaptureEngine::updateInputMeter(const juce::AudioBuffer<float>& buffer) noexcept
{
    // An empty block leaves the meter as it was, so it neither decays nor jumps.
    if (buffer.getNumChannels() < 1 || buffer.getNumSamples() < 1)
        return;
    const float magnitude = buffer.getMagnitude(0, 0, buffer.getNumSamples());
    // Peak hold with decay: each block keeps the larger of its own channel-0 peak and the previous
    // reading times meterDecay.
    inputMeter.store(std::max(magnitude, inputMeter.load(std::memory_order_relaxed) * meterDecay),
                     std::memory_order_relaxed);
}

bool CaptureEngine::processIoTestBlock(juce::AudioBuffer<float>& buffer) noexcept
{
    const ReaderGuardedSlot<TestRun>::Reader run(testSlot);
    // Returning false leaves the block to the caller; true means this test played into it.
    if (!run || run->phase.load(std::memory_order_acquire) != testRunning)
        return false;
    // The device came back at another rate: the signal built for the old rate would play at the
    // wrong speed and the latency be counted in the wrong samples; at the same rate with another
    // buffer the round trip itself changed under the test. Either way the test ends as failed.
    if (std::abs(sampleRate.load(std::memory_order_relaxed) - run->fs) >= 1.0 ||
        run->deviceRestarts != deviceRestarts.load(std::memory_order_acquire))
    {
        run->latencyMs.store(-1.0f, std::memory_order_relaxed);
        run->onset.store(-1, std::memory_order_relaxed);
        run->rateChanged.store(true, std::memory_order_relaxed);
        int expected = testRunning;
        // The compare-exchange keeps a cancel that has already made the run idle.
        run->phase.compare_exchange_strong(expected, testFinished, std::memory_order_acq_rel);
        return false;
    }

    const int total = run->signal.getNumSamples();
    const int pos = run->pos.load(std::memory_order_relaxed);
    // Example: total 163200, pos 163000 and a 512-sample block give n = 200. The last 312 samples
    // are then cleared by playIntoEveryChannel.
    const int n = std::min(total - pos, buffer.getNumSamples());
    if (n > 0 && buffer.getNumChannels() > 0)
    {
        float* recorded = run->recording.getWritePointer(0, pos);
        const float magnitude = takeInput(buffer, recorded, n);
        if (magnitude > run->peak.load(std::memory_order_relaxed))
            run->peak.store(magnitude, std::memory_order_relaxed);

        // The per-sample search runs only until the first crossing and only in blocks loud enough
        // to contain one.
        if (run->onset.load(std::memory_order_relaxed) < 0 && magnitude > onsetThreshold)
        {
            // Samples recorded before the first chirp was sent are skipped, so noise in the
            // lead-in is never taken as the return.
            for (int i = std::max(0, run->chirp1Start - pos); i < n; ++i)
            {
                if (std::abs(recorded[i]) > onsetThreshold)
                {
                    // Example: pos 19456, chirp1Start 19200 and a crossing at i = 300 give onset
                    // 556. At 48 kHz that is about 11.58 ms.
                    const int onset = pos + i - run->chirp1Start;
                    run->latencyMs.store(static_cast<float>(onset * 1000.0 / run->fs),
                                         std::memory_order_relaxed);
                    run->onset.store(onset, std::memory_order_relaxed);
                    break;
                }
            }
        }
    }
    // The read pointer is clamped to a valid index. When n is 0 nothing is read and the whole
    // block is cleared.
    playIntoEveryChannel(buffer, run->signal.getReadPointer(0, std::min(pos, std::max(total - 1, 0))), n);

    // The final block marks the run finished instead of advancing, and that release is what
    // analyseIoTest acquires.
    if (pos + n < total)
        run->pos.store(pos + n, std::memory_order_release);
    else
    {
        // A cancel in the meantime stands.
        int expected = testRunning;
        run->phase.compare_exchange_strong(expected, testFinished, std::memory_order_acq_rel);
    }
    return true;
}

bool CaptureEngine::processCaptureBlock(juce::AudioBuffer<float>& buffer) noexcept
{
    const ReaderGuardedSlot<Take>::Reader take(takeSlot);
    if (!take || take->state.load(std::memory_order_acquire) != recordingInProgress)
        return false;
    // The device came back at another rate: the rest of the sweep would play and be recorded at
    // that rate under a 48 kHz take, so the take is dropped, as by a cancel. A restart at the same
    // rate (a new block size) would splice a gap and another delay into it: dropped likewise.
    if (!atCaptureRate() || take->deviceRestarts != deviceRestarts.load(std::memory_order_acquire))
    {
        int expected = recordingInProgress;
        // Only an in-progress take is dropped; a cancel that came first stands.
        take->state.compare_exchange_strong(expected, noRecording, std::memory_order_acq_rel);
        return false;
    }

    const int length = take->sweep->getNumSamples();
    const int pos = take->recordPos.load(std::memory_order_relaxed);
    const int n = std::min(length - pos, buffer.getNumSamples());
    // The input is recorded before the output is written, because the same buffer carries both.
    if (n > 0 && buffer.getNumChannels() > 0)
    {
        const float magnitude = takeInput(buffer, take->recording->getWritePointer(0, pos), n);
        if (magnitude > take->recordPeak.load(std::memory_order_relaxed))
            take->recordPeak.store(magnitude, std::memory_order_relaxed);
    }
    const int numSamples = buffer.getNumSamples();
    // The pointer is clamped into the sweep so it stays valid when no samples remain.
    const float* sweep = take->sweep->getReadPointer(0, std::min(pos, std::max(length - 1, 0)));
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        if (n > 0)
            juce::FloatVectorOperations::multiply(buffer.getWritePointer(channel), sweep, take->sweepGain, n);
        const int from = std::max(n, 0);
        if (from < numSamples)
            buffer.clear(channel, from, numSamples - from);
    }

    if (pos + n < length)
        take->recordPos.store(pos + n, std::memory_order_release);
    else
    {
        // The last block finishes the take. A cancel that happened first is kept.
        int expected = recordingInProgress;
        take->state.compare_exchange_strong(expected, recordingFinished, std::memory_order_acq_rel);
    }
    return true;
}

bool CaptureEngine::processCompareBlock(juce::AudioBuffer<float>& buffer,
                                        Model::IModelProcessor* ampModel) noexcept
{
    const int numSamples = buffer.getNumSamples();
    if (!comparePlaying.load(std::memory_order_acquire) || buffer.getNumChannels() < 1 || numSamples < 1)
        return false;
    // A 48 kHz take played at another device rate would sound at the wrong pitch and speed.
    if (!atCaptureRate())
    {
        // Playback stops for good rather than pausing; the page has to start it again.
        comparePlaying.store(false, std::memory_order_release);
        return false;
    }
    const ReaderGuardedSlot<Take>::Reader take(takeSlot);
    if (!take || take->state.load(std::memory_order_acquire) != recordingFinished)
        return false;
    const int length = take->sweep->getNumSamples();
    if (length < 1)
        return false;

    const bool modelSource = compareSource.load(std::memory_order_relaxed) == compareModel;
    const float* source = modelSource ? take->sweep->getReadPointer(0) : take->recording->getReadPointer(0);
    int pos = comparePos.load(std::memory_order_relaxed);
    // A seek may leave comparePos negative or past the end, so it is wrapped into 0..length-1.
    const int start = ((pos % length) + length) % length;
    float* out = buffer.getWritePointer(0);
    // Playback loops over the take. For example, length 1000, start 900 and a 256-sample block
    // copy 900..999 and then 0..155, and the next position is 156.
    for (int done = 0, read = start; done < numSamples;)
    {
        const int run = std::min(numSamples - done, length - read);
        juce::FloatVectorOperations::copy(out + done, source + read, run);
        done += run;
        read = 0;
    }

    const bool modelPlays = ampModel != nullptr && ampModel->isLoaded();
    // The model source plays the sweep through the loaded model. Without a model it is silent
    // rather than the dry sweep.
    if (modelSource)
    {
        if (modelPlays)
            ampModel->process(buffer);
        else
            buffer.clear(0, 0, numSamples);
    }
    else if (modelPlays)
        juce::FloatVectorOperations::multiply(out, ampModel->getOutputGain(), numSamples);

    // Only channel 0 was filled: the other channels are copies of it.
    for (int channel = 1; channel < buffer.getNumChannels(); ++channel)
        buffer.copyFrom(channel, 0, buffer, 0, 0, numSamples);

    // A seek the page made during this block wins over the advance.
    const int next = static_cast<int>((static_cast<juce::int64>(start) + numSamples) % length);
    comparePos.compare_exchange_strong(pos, next, std::memory_order_acq_rel);
    return true;
}

bool CaptureEngine::processLiveAbBlock(juce::AudioBuffer<float>& buffer,
                                       Model::IModelProcessor* ampModel) noexcept
{
    if (!liveAB.load(std::memory_order_acquire))
        return false;
    const int numSamples = buffer.getNumSamples();
    // An empty block is reported as handled without touching the slot.
    if (numSamples < 1)
        return true;

    // The setup is read through the slot's reader for the whole block.
    const ReaderGuardedSlot<LiveSetup>::Reader live(liveSlot);
    const int channels = buffer.getNumChannels();
    // After a device restart the indices may name other channels: the guitar could reach the monitor
    // or the amplifier's return its own input, so nothing plays until the routing sets it up again.
    if (!live || numSamples > live->scratch.getNumSamples() ||
        live->deviceRestarts != deviceRestarts.load(std::memory_order_acquire) ||
        std::max({live->mainIn, live->captureIn, live->captureOut, live->mainOut}) >= channels ||
        std::min({live->mainIn, live->captureIn, live->captureOut, live->mainOut}) < 0)
    {
        // A block this set-up cannot serve is silent: the rig must not play into the real amplifier.
        buffer.clear();
        return true;
    }
    lastLiveMainOut = live->mainOut;

    auto& scratch = live->scratch;
    // Both inputs are copied out first because buffer.clear below wipes the inputs that share this
    // buffer. Channel 2 holds a second copy of the main input for the model to process in place.
    scratch.copyFrom(0, 0, buffer, live->mainIn, 0, numSamples);
    scratch.copyFrom(1, 0, buffer, live->captureIn, 0, numSamples);
    scratch.copyFrom(2, 0, buffer, live->mainIn, 0, numSamples);

    float gain = 1.0f;
    if (ampModel != nullptr && ampModel->isLoaded())
    {
        float* modelChannel[1]{scratch.getWritePointer(2)};
        // A one-channel view over scratch channel 2 lets the model process those samples in place.
        juce::AudioBuffer<float> modelView(modelChannel, 1, numSamples);
        ampModel->process(modelView);
        gain = ampModel->getOutputGain();
    }
    else
        scratch.clear(2, 0, numSamples);

    // Every output but the two routed channels stays silent.
    buffer.clear();
    // The main input goes straight to the capture output, which feeds the device being captured.
    buffer.copyFrom(live->captureOut, 0, scratch, 0, 0, numSamples);
    // The main output plays either the model's output or the captured device's return, scaled by
    // the model's output gain.
    if (compareSource.load(std::memory_order_relaxed) == compareModel)
        buffer.copyFrom(live->mainOut, 0, scratch, 2, 0, numSamples);
    else
        buffer.copyFrom(live->mainOut, 0, scratch.getReadPointer(1), numSamples, gain);
    return true;
}
} // namespace Capture
