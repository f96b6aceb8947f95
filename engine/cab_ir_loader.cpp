#include "engine/cab_ir_loader.h"

#include "engine/content_reader.h"
#include "engine/impulse_resampler.h"
#include "engine/regular_file.h"
#include "engine/wav_structure.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr double peakFloor = 0.000000001;

// Responses at 48 kHz and above keep up to maxImpulseLength samples; lower rates keep the same
// duration, so that no file converts to more than maxImpulseLength x engine rate / 48 kHz samples.
int lengthCapFor(double fileRate) noexcept
{
    constexpr double capRate = 48000.0;
    if (fileRate >= capRate)
        return CabIrLoader::maxImpulseLength;
    return std::max(1, static_cast<int>(std::floor(CabIrLoader::maxImpulseLength * fileRate / capRate)));
}

bool allFinite(const float* samples, int n) noexcept
{
    return std::all_of(samples, samples + n, [](float v) { return std::isfinite(v); });
}

// Moves the first sample above 1 % of the peak to the fixed onset position, so that cabinets line up.
// Returns the shift (positive: earlier), 0 for a response too quiet to align. A response moved later
// grows by the delay, up to maxLength samples, so that a short one keeps its samples.
int alignOnset(juce::AudioBuffer<float>& mono, int maxLength)
{
    const int n = mono.getNumSamples();
    float* const samples = mono.getWritePointer(0);
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max(peak, std::abs(samples[i]));
    if (peak <= peakFloor)
        return 0;

    int onset = 0;
    while (onset < n && std::abs(samples[onset]) < 0.01f * peak)
        ++onset;
    const int shift = onset - CabIrLoader::onsetPosition;
    if (shift > 0)
    {
        std::copy(samples + shift, samples + n, samples);
        std::fill(samples + n - shift, samples + n, 0.0f);
    }
    else if (shift < 0)
    {
        const int delay = -shift;
        const int length = std::max(n, std::min(n + delay, maxLength));
        juce::AudioBuffer<float> moved(1, length);
        moved.clear();
        moved.copyFrom(0, delay, mono, 0, 0, std::max(0, std::min(n, length - delay)));
        mono = std::move(moved);
    }
    return shift;
}

// Gain that brings the mean magnitude between about 80 Hz and 5 kHz to 0 dB, with no frequency above
// +12 dB and the correction held within -26 dB .. +34 dB. The transform's size follows the samples
// read from the file (readLength); the onset delay may have added a few after them. NaN when the
// spectrum is not finite (samples near the float limit overflow it).
float loudnessGain(const float* samples, int n, int readLength, double fileSampleRate)
{
    const int order = std::clamp(static_cast<int>(std::ceil(std::log2(std::max(2, readLength)))), 12, 17);
    const int size = 1 << order;
    std::vector<float> spectrum(static_cast<size_t>(2 * size), 0.0f);
    std::copy(samples, samples + std::min(n, size), spectrum.begin());
    juce::dsp::FFT(order).performFrequencyOnlyForwardTransform(spectrum.data());

    const int half = size / 2;
    if (!allFinite(spectrum.data(), half + 1))
        return std::numeric_limits<float>::quiet_NaN();
    double sumSquares = 0.0;
    int contributing = 0;
    for (int j = 0; j < 64; ++j)
    {
        const double frequency = 80.0 * std::pow(62.5, (j + 0.5) / 64.0);
        const auto bin = static_cast<int>(std::lround(frequency / fileSampleRate * size));
        if (bin >= 1 && bin <= half)
        {
            const double magnitude = spectrum[static_cast<size_t>(bin)];
            sumSquares += magnitude * magnitude;
            ++contributing;
        }
    }
    const float largest = *std::max_element(spectrum.begin(), spectrum.begin() + half + 1);

    const double meanSquare = contributing > 0 ? sumSquares / contributing : 0.0;
    if (contributing > 0 && meanSquare > 1e-12)
    {
        auto gain = static_cast<float>(1.0 / std::sqrt(meanSquare));
        if (largest > peakFloor)
            gain = std::min(gain, 4.0f / largest);
        return std::clamp(gain, 0.05f, 50.0f);
    }
    return largest > peakFloor ? 1.0f / largest : 1.0f;
}
} // namespace

juce::File CabIrLoader::rateVariantFor(const juce::File& file, double fs)
{
    const char* const rate = fs < 45000.0 ? "44100" : (fs > 70000.0 ? "96000" : "48000");
    const auto variant =
        file.getParentDirectory().getChildFile("_rates").getChildFile(rate).getChildFile(file.getFileName());
    return variant.existsAsFile() ? variant : file;
}

juce::File CabIrLoader::rateVariantFile(const juce::File& file) const
{
    const std::lock_guard lock(loadingLock);
    return rateVariantFor(file, sampleRate);
}

void CabIrLoader::load(const juce::File& file)
{
    const std::lock_guard lock(loadingLock);
    impulseResponseFile = file;
    readImpulseResponseLocked(rateVariantFor(file, sampleRate));
}

void CabIrLoader::clear()
{
    const std::lock_guard lock(loadingLock);
    impulseResponseFile = juce::File();
    variantFile = juce::File();
    lastResponse.setSize(0, 0);
    loaded.store(false, std::memory_order_release);
}

void CabIrLoader::readImpulseResponse(const juce::File& file)
{
    const std::lock_guard lock(loadingLock);
    readImpulseResponseLocked(file);
}

std::optional<juce::MemoryBlock> CabIrLoader::plainImpulseResponse(const juce::File& file)
{
    // Outside files are checked and reduced to their format and samples before the framework reads
    // them (see WavStructure).
    std::optional<juce::MemoryBlock> bytes;
    if (file.hasFileExtension(".wavx"))
    {
        const auto plain = ContentReader::current()->readPlainText(file);
        if (plain.empty())
            return std::nullopt;
        bytes = juce::MemoryBlock(plain.data(), plain.size());
    }
    else
    {
        bytes = RegularFile::read(file, WavStructure::maxFileBytes);
    }
    return bytes ? WavStructure::plainWav(*bytes, maxImpulseLength) : std::nullopt;
}

std::optional<CabIrLoader::ShapedResponse> CabIrLoader::shapedResponse(const juce::File& file)
{
    const auto wav = plainImpulseResponse(file);
    if (!wav)
        return std::nullopt;
    juce::WavAudioFormat format;
    const std::unique_ptr<juce::AudioFormatReader> reader(
        format.createReaderFor(new juce::MemoryInputStream(*wav, false), true));
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels == 0)
        return std::nullopt;

    ShapedResponse shaped;
    shaped.sampleRate = reader->sampleRate > 0.0 ? reader->sampleRate : 48000.0;
    const int maxLength = lengthCapFor(shaped.sampleRate);
    const int n = static_cast<int>(std::min<juce::int64>(reader->lengthInSamples, maxLength));
    const int channels = static_cast<int>(reader->numChannels);
    juce::AudioBuffer<float> data(channels, n);
    data.clear();
    reader->read(&data, 0, n, 0, true, true);

    auto& mono = shaped.mono;
    mono.setSize(1, n);
    mono.copyFrom(0, 0, data, 0, 0, n);
    for (int ch = 1; ch < channels; ++ch)
        mono.addFrom(0, 0, data, ch, 0, n);
    mono.applyGain(1.0f / static_cast<float>(std::max(1, channels)));
    // One NaN or infinity would silence the cabinet for good, and poison what follows it.
    if (!allFinite(mono.getReadPointer(0), n))
        return std::nullopt;

    shaped.onsetShift = alignOnset(mono, maxLength);
    const float gain = loudnessGain(mono.getReadPointer(0), mono.getNumSamples(), n, shaped.sampleRate);
    if (!std::isfinite(gain))
        return std::nullopt;
    mono.applyGain(gain);
    if (!allFinite(mono.getReadPointer(0), mono.getNumSamples()))
        return std::nullopt;
    return shaped;
}

bool CabIrLoader::isReadableImpulseResponse(const juce::File& file)
{
    return shapedResponse(file).has_value();
}

void CabIrLoader::readImpulseResponseLocked(const juce::File& file)
{
    auto shaped = shapedResponse(file);
    if (!shaped)
        return;
    variantFile = file;
    onsetShift = shaped->onsetShift;
    publish(std::move(shaped->mono), shaped->sampleRate);
    loaded.store(true, std::memory_order_release);
}

void CabIrLoader::publish(juce::AudioBuffer<float>&& mono, double fileSampleRate)
{
    lastResponse = mono;
    lastResponseRate = fileSampleRate;
    // The convolvers' own conversion (a second-order low-pass and linear interpolation) dulls the
    // treble by several dB: they are handed the response at the engine's rate instead.
    if (sampleRate > 0.0 && std::abs(fileSampleRate - sampleRate) >= 1.0)
        mono = resampleImpulse(mono.getReadPointer(0), mono.getNumSamples(), fileSampleRate, sampleRate);
    publishedRate = sampleRate;
    juce::AudioBuffer<float> right(mono);
    juce::AudioBuffer<float> replacedLeft, replacedRight; // freed here, after the lock, never on audio
    {
        const juce::SpinLock::ScopedLockType lock(pendingLock);
        replacedLeft = std::move(pending.left);
        replacedRight = std::move(pending.right);
        pending.left = std::move(mono);
        pending.right = std::move(right);
        pending.sampleRate = sampleRate;
        pending.ready = true;
    }
}

void CabIrLoader::handPendingToConvolvers() noexcept
{
    const juce::SpinLock::ScopedTryLockType lock(pendingLock);
    if (lock.isLocked())
        handPendingToConvolversLocked();
}

bool CabIrLoader::handPendingToConvolversLocked() noexcept
{
    if (!pending.ready || leftConvolver == nullptr)
        return false;
    // The buffers move into the convolvers' queue without allocating; their background thread builds
    // the new engine and frees the buffers. They are at the engine's rate already.
    using Conv = juce::dsp::Convolution;
    leftConvolver->loadImpulseResponse(std::move(pending.left), pending.sampleRate, Conv::Stereo::no,
                                       Conv::Trim::no, Conv::Normalise::no);
    rightConvolver->loadImpulseResponse(std::move(pending.right), pending.sampleRate, Conv::Stereo::no,
                                        Conv::Trim::no, Conv::Normalise::no);
    pending.ready = false;
    return true;
}

void CabIrLoader::prepare(double fs, int blockSize)
{
    const std::lock_guard lock(loadingLock);
    sampleRate = fs;
    if (impulseResponseFile.existsAsFile())
    {
        const auto variant = rateVariantFor(impulseResponseFile, fs);
        if (variant != variantFile)
            readImpulseResponseLocked(variant);
    }

    const int block = std::max(1, blockSize);
    const bool uniform = block >= uniformFromBlock;
    const bool freshConvolvers = leftConvolver == nullptr || uniform != convolversUniform;
    if (freshConvolvers)
    {
        const auto make = [uniform]
        {
            return uniform ? std::make_unique<juce::dsp::Convolution>()
                           : std::make_unique<juce::dsp::Convolution>(
                                 juce::dsp::Convolution::NonUniform{headSize});
        };
        leftConvolver = make();
        rightConvolver = make();
        convolversUniform = uniform;
    }
    // New convolvers start empty, and a response converted for another rate must be converted anew
    // from the file's samples: give them the current response again, unless a newer one is waiting
    // at this rate. The last response published is always the newest.
    bool waiting = false;
    {
        const juce::SpinLock::ScopedLockType pendingHeld(pendingLock);
        waiting = pending.ready;
    }
    const bool otherRate = publishedRate != fs;
    if (lastResponse.getNumSamples() > 0 && (otherRate || (freshConvolvers && !waiting)))
    {
        juce::AudioBuffer<float> copy(lastResponse);
        publish(std::move(copy), lastResponseRate);
    }

    // A response handed over before prepare is built by prepare itself, so it plays from the start.
    handPendingToConvolvers();
    const juce::dsp::ProcessSpec setup{fs, static_cast<juce::uint32>(block), 1};
    leftConvolver->prepare(setup);
    rightConvolver->prepare(setup);
    leftConvolver->reset();
    rightConvolver->reset();
    convolversHoldOldAudio = false;
    dryBuffer.setSize(2, block);
    engageFade.prepare(fs, bypassed);
    preparedBlockSize = block;
    preparedRate = fs;
}

void CabIrLoader::installWaitingResponse()
{
    if (preparedBlockSize == 0)
        return;
    {
        const juce::SpinLock::ScopedLockType lock(pendingLock);
        if (!handPendingToConvolversLocked())
            return;
    }
    // Preparing the convolvers builds what their queue holds on this thread and installs it at once;
    // left to their background thread it would arrive some blocks later and fade in.
    const juce::dsp::ProcessSpec setup{preparedRate, static_cast<juce::uint32>(preparedBlockSize), 1};
    leftConvolver->prepare(setup);
    rightConvolver->prepare(setup);
    convolversHoldOldAudio = false;
}

void CabIrLoader::reset() noexcept
{
    if (leftConvolver == nullptr)
        return;
    // The framework's reset clears the engines' buffers in place and hands a replaced engine to
    // its own background thread: no allocation, no lock.
    leftConvolver->reset();
    rightConvolver->reset();
    convolversHoldOldAudio = false;
}

void CabIrLoader::idle() noexcept
{
    if (!bypassed)
        return;
    engageFade.jumpTo(true);
    convolversHoldOldAudio = true;
}

void CabIrLoader::setBypass(bool shouldBypass) noexcept
{
    bypassed = shouldBypass;
}

void CabIrLoader::process(juce::AudioBuffer<float>& buffer, bool stereo) noexcept
{
    if (preparedBlockSize == 0 || buffer.getNumChannels() == 0)
        return;
    handPendingToConvolvers();
    engageFade.setOff(bypassed);
    if (!loaded.load(std::memory_order_acquire))
    {
        engageFade.skip(buffer.getNumSamples());
        rightConvolverPlaying = false;
        return;
    }
    if (bypassed && engageFade.fadedOut())
    {
        convolversHoldOldAudio = true;
        rightConvolverPlaying = false;
        return;
    }
    if (convolversHoldOldAudio)
        reset();
    const bool right = stereo && buffer.getNumChannels() > 1;
    // While the signal was mono the right convolver rested (it would double the cabinet's cost). The
    // right channel is the left one plus their difference, which starts from nothing: convolving the
    // difference from a cleared history gives the right channel's response as if it had always played.
    if (right && !rightConvolverPlaying)
        rightConvolver->reset();
    rightConvolverPlaying = right;

    const auto convolve = [](juce::dsp::Convolution& convolver, float* samples, int numSamples)
    {
        float* channels[] = {samples};
        juce::dsp::AudioBlock<float> block(channels, 1, static_cast<size_t>(numSamples));
        convolver.process(juce::dsp::ProcessContextReplacing<float>(block));
    };
    const int total = buffer.getNumSamples();
    // The convolution engine holds buffers of the prepared size only.
    for (int start = 0; start < total; start += preparedBlockSize)
    {
        const int length = std::min(preparedBlockSize, total - start);
        float* const left = buffer.getWritePointer(0) + start;
        float* const rightSamples = right ? buffer.getWritePointer(1) + start : nullptr;
        const bool fading = !engageFade.fullyIn();
        if (fading)
        {
            dryBuffer.copyFrom(0, 0, left, length);
            if (right)
                dryBuffer.copyFrom(1, 0, rightSamples, length);
        }
        if (right)
            juce::FloatVectorOperations::subtract(rightSamples, left, length);
        convolve(*leftConvolver, left, length);
        if (right)
        {
            convolve(*rightConvolver, rightSamples, length);
            juce::FloatVectorOperations::add(rightSamples, left, length);
        }
        if (!fading)
            continue;
        const float* const dryLeft = dryBuffer.getReadPointer(0);
        const float* const dryRight = dryBuffer.getReadPointer(1);
        for (int i = 0; i < length; ++i)
        {
            const float engage = engageFade.next();
            left[i] = (1.0f - engage) * dryLeft[i] + engage * left[i];
            if (right)
                rightSamples[i] = (1.0f - engage) * dryRight[i] + engage * rightSamples[i];
        }
    }
}
