#include "engine/cab_ir_loader.h"
#include "engine/content_reader.h"
#include "support/alloc_counter.h"
#include "support/signal_measures.h"
#include "wav_test_files.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace
{
using wav_test_files::Channels;
using wav_test_files::wavBytes;
using wav_test_files::writeWav;

// ---- Test responses and files -------------------------------------------------------------------

// A decaying, ringing response whose first sample above 1 % of the peak lies at `onset`.
std::vector<float> ringingResponse(int onset, int length, float scale = 1.0f, double ring = 0.3)
{
    std::vector<float> h(static_cast<size_t>(length), 0.0f);
    if (onset > 0)
        h[static_cast<size_t>(onset - 1)] = 0.004f * scale; // below 1 % of the peak: not the onset
    for (int k = 0; onset + k < length && k < 600; ++k)
        h[static_cast<size_t>(onset + k)] =
            static_cast<float>(scale * (k == 0 ? 0.8 : 0.5 * std::pow(0.985, k) * std::cos(ring * k)));
    return h;
}

// ---- Reference shaping, written out in double precision -----------------------------------------

std::vector<double> referenceShape(const Channels& channels, double rate, int* shiftOut = nullptr)
{
    const int n = std::min(static_cast<int>(channels.front().size()), CabIrLoader::maxImpulseLength);
    std::vector<double> h(static_cast<size_t>(n), 0.0);
    for (const auto& ch : channels)
        for (int i = 0; i < n; ++i)
            h[static_cast<size_t>(i)] += ch[static_cast<size_t>(i)] / static_cast<double>(channels.size());

    double peak = 0.0;
    for (const double v : h)
        peak = std::max(peak, std::abs(v));
    int shift = 0;
    if (peak > 1e-9)
    {
        int onset = 0;
        while (std::abs(h[static_cast<size_t>(onset)]) < 0.01 * peak)
            ++onset;
        shift = onset - 8;
        // Moved later, the response grows by the delay (tests stay well below the length cap).
        const int length = n + std::max(0, -shift);
        std::vector<double> moved(static_cast<size_t>(length), 0.0);
        for (int i = 0; i < length; ++i)
            if (i + shift >= 0 && i + shift < n)
                moved[static_cast<size_t>(i)] = h[static_cast<size_t>(i + shift)];
        h = moved;
    }
    if (shiftOut != nullptr)
        *shiftOut = shift;

    // Magnitude spectrum by a direct DFT of size N (the response is zero-padded to N).
    const int order = std::clamp(static_cast<int>(std::ceil(std::log2(std::max(2, n)))), 12, 17);
    const int size = 1 << order;
    const auto magnitude = [&](int bin)
    {
        std::complex<double> sum{};
        for (int i = 0; i < static_cast<int>(h.size()) && i < size; ++i)
            if (h[static_cast<size_t>(i)] != 0.0)
                sum += h[static_cast<size_t>(i)] * std::polar(1.0, -2.0 * M_PI * bin * i / size);
        return std::abs(sum);
    };
    double largest = 0.0;
    for (int bin = 0; bin <= size / 2; ++bin)
        largest = std::max(largest, magnitude(bin));
    double sumSquares = 0.0;
    int count = 0;
    for (int j = 0; j < 64; ++j)
    {
        const int bin = static_cast<int>(std::lround(80.0 * std::pow(62.5, (j + 0.5) / 64.0) / rate * size));
        if (bin >= 1 && bin <= size / 2)
        {
            sumSquares += std::pow(magnitude(bin), 2);
            ++count;
        }
    }
    double gain = 1.0;
    if (count > 0 && sumSquares / count > 1e-12)
    {
        gain = 1.0 / std::sqrt(sumSquares / count);
        if (largest > 1e-9)
            gain = std::min(gain, 4.0 / largest);
        gain = std::clamp(gain, 0.05, 50.0);
    }
    else if (largest > 1e-9)
    {
        gain = 1.0 / largest;
    }
    for (double& v : h)
        v *= gain;
    return h;
}

// ---- Running the loader -------------------------------------------------------------------------

// The loader's output for a unit impulse at sample 0, `length` samples long, in host blocks of `block`.
std::vector<float> impulseThrough(CabIrLoader& cab, int length, int block, bool stereo = false,
                                  std::vector<float>* right = nullptr)
{
    std::vector<float> out(static_cast<size_t>(length)), outRight(static_cast<size_t>(length));
    juce::AudioBuffer<float> buffer(2, block);
    for (int start = 0; start < length; start += block)
    {
        const int n = std::min(block, length - start);
        buffer.setSize(2, n, false, false, true);
        buffer.clear();
        if (start == 0)
        {
            buffer.setSample(0, 0, 1.0f);
            buffer.setSample(1, 0, 1.0f);
        }
        cab.process(buffer, stereo);
        std::copy(buffer.getReadPointer(0), buffer.getReadPointer(0) + n, out.begin() + start);
        std::copy(buffer.getReadPointer(1), buffer.getReadPointer(1) + n, outRight.begin() + start);
    }
    if (right != nullptr)
        *right = outRight;
    return out;
}

double largestDifference(const std::vector<float>& measured, const std::vector<double>& expected)
{
    double worst = 0.0;
    for (size_t i = 0; i < measured.size(); ++i)
        worst = std::max(worst, std::abs(measured[i] - (i < expected.size() ? expected[i] : 0.0)));
    return worst;
}

constexpr double tolerance = 2e-5;

class CabIrLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("cab_ir_test_" +
                                   juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();
    }
    void TearDown() override
    {
        ContentReader::install(nullptr);
        folder.deleteRecursively();
    }

    juce::File folder;
};
} // namespace

TEST_F(CabIrLoaderTest, ImpulseComesOutAsTheAlignedNormalisedMonoResponse)
{
    // A stereo file: the channels are averaged; the onset at 100 moves 92 samples earlier.
    const auto base = ringingResponse(100, 1500);
    std::vector<float> left(base.size()), right(base.size());
    for (size_t i = 0; i < base.size(); ++i)
    {
        left[i] = 1.5f * base[i];
        right[i] = 0.5f * base[i];
    }
    const Channels channels{left, right};
    const auto file = folder.getChildFile("stereo.wav");
    writeWav(file, channels, 48000);

    CabIrLoader cab;
    cab.load(file);
    EXPECT_TRUE(cab.isLoaded());
    cab.prepare(48000, 512);
    EXPECT_EQ(cab.onsetShift, 92);

    int shift = 0;
    const auto expected = referenceShape(channels, 48000, &shift);
    ASSERT_EQ(shift, 92);
    const auto out = impulseThrough(cab, 4096, 512);
    EXPECT_LT(largestDifference(out, expected), tolerance);
    EXPECT_NEAR(out[8], expected[8], tolerance);
    EXPECT_GT(std::abs(out[8]), 100.0 * std::abs(out[6])) << "the direct sound sits at sample 8";
}

TEST_F(CabIrLoaderTest, OnsetAtZeroMovesLaterAndSilenceLoadsAsSilence)
{
    const Channels early{ringingResponse(0, 800)};
    writeWav(folder.getChildFile("early.wav"), early, 48000);
    CabIrLoader cab;
    cab.load(folder.getChildFile("early.wav"));
    cab.prepare(48000, 256);
    EXPECT_EQ(cab.onsetShift, -8);
    const auto out = impulseThrough(cab, 2048, 256);
    EXPECT_LT(largestDifference(out, referenceShape(early, 48000)), tolerance);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(out[static_cast<size_t>(i)], 0.0f, tolerance);

    const Channels silent{std::vector<float>(500, 0.0f)};
    writeWav(folder.getChildFile("silent.wav"), silent, 48000);
    CabIrLoader quiet;
    quiet.load(folder.getChildFile("silent.wav"));
    quiet.prepare(48000, 256);
    EXPECT_TRUE(quiet.isLoaded());
    EXPECT_EQ(quiet.onsetShift, 0);
    for (const float v : impulseThrough(quiet, 1024, 256))
        ASSERT_EQ(v, 0.0f);
}

TEST_F(CabIrLoaderTest, LoudnessGainFollowsTheBandAverageAndItsLimits)
{
    // A loud, bright response (limited by the +12 dB peak rule or the band average), a very quiet one
    // (limited to +34 dB) and a plain impulse (flat: gain 1).
    struct Case
    {
        const char* name;
        std::vector<float> response;
    };
    std::vector<float> quiet = ringingResponse(20, 1200, 0.0005f);
    std::vector<float> impulse(300, 0.0f);
    impulse[8] = 1.0f;
    for (const auto& c : {Case{"ringing", ringingResponse(30, 1200, 1.0f, 2.0)}, Case{"quiet", quiet},
                          Case{"impulse", impulse}})
    {
        const Channels channels{c.response};
        const auto file = folder.getChildFile(juce::String(c.name) + ".wav");
        writeWav(file, channels, 44100);
        CabIrLoader cab;
        cab.load(file);
        cab.prepare(44100, 512);
        const auto expected = referenceShape(channels, 44100);
        EXPECT_LT(largestDifference(impulseThrough(cab, 2048, 512), expected), tolerance) << c.name;
    }
}

// A one-sample impulse is the usual "no cabinet" response; moved to the onset position it must keep
// its samples, as must any response of a few samples.
TEST_F(CabIrLoaderTest, ResponsesOfAFewSamplesKeepTheirSamplesWhenMovedLater)
{
    const std::vector<std::vector<float>> responses{
        {1.0f}, {0.9f, -0.5f, 0.25f, -0.1f}, {0.7f, 0.6f, -0.4f, 0.3f, -0.2f, 0.1f, -0.05f, 0.02f}};
    for (const auto& response : responses)
    {
        SCOPED_TRACE(response.size());
        const Channels channels{response};
        const auto file = folder.getChildFile("short.wav");
        writeWav(file, channels, 48000);
        CabIrLoader cab;
        cab.load(file);
        cab.prepare(48000, 64);
        EXPECT_EQ(cab.onsetShift, -8);
        EXPECT_EQ(cab.leftConvolver->getCurrentIRSize(), static_cast<int>(response.size()) + 8);
        const auto out = impulseThrough(cab, 256, 64);
        const auto expected = referenceShape(channels, 48000);
        EXPECT_LT(largestDifference(out, expected), tolerance);
        EXPECT_GT(std::abs(out[8]), 0.1f) << "the direct sound sits at sample 8";
        if (response.size() == 1)
        {
            EXPECT_NEAR(out[8], 1.0f, tolerance) << "a plain impulse is flat: gain 1";
        }
    }
}

// Files at 48 kHz and above keep 131072 samples; lower rates keep the same duration (131072 / 48000 s,
// whole samples), so that no file converts to more than 131072 x engine rate / 48000 samples. A
// response moved later grows only up to that length.
TEST_F(CabIrLoaderTest, LongResponsesAreCutAt131072SamplesOrTheirDurationAt48k)
{
    struct Case
    {
        double fileRate;
        int fileLength;
        int onset;
        double engineRate;
        int expectedSize;
    };
    const Case cases[] = {
        {48000.0, 140000, 8, 48000.0, 131072}, {48000.0, 131072, 0, 48000.0, 131072},
        {96000.0, 140000, 8, 96000.0, 131072}, {44100.0, 131072, 8, 44100.0, 120422},
        {8000.0, 131072, 0, 48000.0, 131070},  {8000.0, 131072, 8, 192000.0, 524280},
        {8000.0, 4000, 20, 48000.0, 24000},    {8000.0, 21845, 8, 8000.0, 21845},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.fileLength) + " samples at " + std::to_string(c.fileRate) +
                     " played at " + std::to_string(c.engineRate));
        std::vector<float> response(static_cast<size_t>(c.fileLength), 0.0f);
        response[static_cast<size_t>(c.onset)] = 1.0f;
        response[static_cast<size_t>(c.fileLength) - 1] = 0.5f;
        const auto file = folder.getChildFile("long.wav");
        writeWav(file, {response}, c.fileRate);
        CabIrLoader cab;
        cab.prepare(c.engineRate, 512);
        cab.load(file);
        cab.prepare(c.engineRate, 512);
        EXPECT_EQ(cab.leftConvolver->getCurrentIRSize(), c.expectedSize);
    }
}

TEST_F(CabIrLoaderTest, HostBlocksLongerThanPreparedAndTheSecondChannel)
{
    const Channels channels{ringingResponse(40, 1000)};
    writeWav(folder.getChildFile("c.wav"), channels, 48000);
    CabIrLoader cab;
    cab.load(folder.getChildFile("c.wav"));
    cab.prepare(48000, 128);
    const auto expected = referenceShape(channels, 48000);

    std::vector<float> right;
    EXPECT_LT(largestDifference(impulseThrough(cab, 3000, 1000, true, &right), expected), tolerance);
    EXPECT_LT(largestDifference(right, expected), tolerance) << "the right convolver holds the same response";

    cab.reset();
    impulseThrough(cab, 3000, 1000, false, &right);
    EXPECT_EQ(right[0], 1.0f) << "mono: channel 1 is left alone";

    cab.setBypass(true);
    (void)impulseThrough(cab, 1024, 512); // the 20 ms fade to the dry signal
    const auto bypassed = impulseThrough(cab, 512, 512);
    EXPECT_EQ(bypassed[0], 1.0f);
    EXPECT_EQ(bypassed[8], 0.0f);
}

// The bypass cross-fades over 20 ms, and a cabinet switched back on starts from silence, not from the
// guitar it held when it was bypassed. The response is a bare impulse at the onset position, so the
// cabinet plays the input 8 samples late at unity gain.
TEST_F(CabIrLoaderTest, BypassCrossFadesAndReengagingReplaysNothing)
{
    constexpr double fs = 48000.0;
    constexpr int block = 256;
    constexpr int glide = 960; // 20 ms
    std::vector<float> impulse(64, 0.0f);
    impulse[CabIrLoader::onsetPosition] = 1.0f;
    writeWav(folder.getChildFile("delay.wav"), {impulse}, fs);
    CabIrLoader cab;
    cab.load(folder.getChildFile("delay.wav"));
    cab.prepare(fs, block);

    constexpr double hz = 100.0;
    constexpr float amplitude = 0.3f;
    long long t = 0;
    std::vector<float> heard;
    // The output of the next blocks, preceded by the last sample before them.
    const auto play = [&](int blocks, bool sine)
    {
        const size_t from = heard.empty() ? 0 : heard.size() - 1;
        juce::AudioBuffer<float> buffer(1, block);
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < block; ++i, ++t)
                buffer.setSample(0, i,
                                 sine ? amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz *
                                                                                static_cast<double>(t) / fs))
                                      : 0.0f);
            cab.process(buffer, false);
            heard.insert(heard.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
        }
        return std::vector<float>(heard.begin() + static_cast<std::ptrdiff_t>(from), heard.end());
    };
    // The sine and its 8-sample-late copy each step by at most 2 pi f / fs x a per sample; their
    // difference, at most 2 a sin(8 pi f / fs), is faded over 960 samples.
    const double sineStep = 2.0 * M_PI * hz / fs * amplitude;
    const double fadeStep = 2.0 * amplitude * std::sin(8.0 * M_PI * hz / fs) / glide;
    const auto fadeBound = static_cast<float>(1.02 * (sineStep + fadeStep));

    (void)play(40, true);
    cab.setBypass(true);
    const auto switchingOff = play(10, true);
    EXPECT_LT(zef_test::largestStep(switchingOff), fadeBound) << "switched off mid-note: no jump";
    EXPECT_NEAR(switchingOff.back(), amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(t - 1) / fs),
                1e-6)
        << "faded out, the dry signal";

    (void)play(200, false);
    cab.setBypass(false);
    const auto reengaged = play(20, false);
    EXPECT_LT(zef_test::largestLevel({reengaged.begin() + 1, reengaged.end()}), 1e-6f)
        << "switched on in silence, it plays silence";

    const auto switchingOn = [&]
    {
        cab.setBypass(true);
        (void)play(10, false);
        (void)play(20, true);
        cab.setBypass(false);
        return play(10, true);
    }();
    // Cleared, the line starts empty: the late copy begins 8 samples in, at a weight of 8 / 960.
    const auto onsetStep = static_cast<float>(8.0 / glide * amplitude);
    EXPECT_LT(zef_test::largestStep(switchingOn), fadeBound + onsetStep) << "switched on mid-note: no jump";
}

TEST_F(CabIrLoaderTest, PreparingForOtherBlockSizesKeepsTheResponse)
{
    // Short blocks and long ones partition the response differently; the response survives the change
    // both ways, including a file that is gone by then.
    const Channels channels{ringingResponse(40, 2000)};
    const auto file = folder.getChildFile("c.wav");
    writeWav(file, channels, 48000);
    CabIrLoader cab;
    cab.load(file);
    const auto expected = referenceShape(channels, 48000);
    bool first = true;
    for (const int block : {64, 512, 1024, 128})
    {
        cab.prepare(48000, block);
        if (first)
            (void)file.deleteFile();
        first = false;
        EXPECT_LT(largestDifference(impulseThrough(cab, 4096, block), expected), tolerance) << block;
    }
}

// An offline render may change the cabinet between two blocks: the next block plays the new
// response whole, from silence, with no fade from the old one.
TEST_F(CabIrLoaderTest, AWaitingResponseInstalledBeforeABlockPlaysWhole)
{
    const Channels before{ringingResponse(8, 1000)};
    const Channels after{ringingResponse(30, 2000, 1.0f, 0.9)};
    const auto beforeFile = folder.getChildFile("before.wav");
    const auto afterFile = folder.getChildFile("after.wav");
    writeWav(beforeFile, before, 48000);
    writeWav(afterFile, after, 48000);
    CabIrLoader cab;
    cab.load(beforeFile);
    cab.prepare(48000, 256);
    ASSERT_LT(largestDifference(impulseThrough(cab, 2048, 256), referenceShape(before, 48000)), tolerance);

    cab.load(afterFile);
    cab.installWaitingResponse();
    const auto expected = referenceShape(after, 48000);
    EXPECT_LT(largestDifference(impulseThrough(cab, 4096, 256), expected), tolerance);
    // With nothing waiting it changes nothing.
    cab.installWaitingResponse();
    EXPECT_LT(largestDifference(impulseThrough(cab, 4096, 256), expected), tolerance);
}

TEST_F(CabIrLoaderTest, UnreadableFilesLeaveThePreviousResponse)
{
    const Channels channels{ringingResponse(10, 900)};
    const auto good = folder.getChildFile("good.wav");
    writeWav(good, channels, 48000);
    const auto broken = folder.getChildFile("broken.wav");
    broken.replaceWithText("not a wave file");
    const auto empty = folder.getChildFile("empty.wav");
    writeWav(empty, {std::vector<float>{}}, 48000);

    CabIrLoader cab;
    cab.prepare(48000, 256);
    const auto dry = impulseThrough(cab, 256, 256);
    EXPECT_EQ(dry[0], 1.0f) << "nothing loaded: the signal passes";
    EXPECT_FALSE(cab.isLoaded());

    cab.load(good);
    cab.load(broken);
    cab.load(empty);
    cab.load(folder.getChildFile("missing.wav"));
    EXPECT_EQ(cab.variantFile, good);
    cab.prepare(48000, 256);
    EXPECT_LT(largestDifference(impulseThrough(cab, 2048, 256), referenceShape(channels, 48000)), tolerance);
}

namespace
{
// The offset of a chunk's id in RIFF bytes, or -1.
int chunkAt(const juce::MemoryBlock& bytes, const char* id)
{
    const auto* data = static_cast<const char*>(bytes.getData());
    for (std::size_t at = 12; at + 8 <= bytes.getSize();)
    {
        if (std::memcmp(data + at, id, 4) == 0)
            return static_cast<int>(at);
        at += 8 + juce::ByteOrder::littleEndianInt(data + at + 4);
    }
    return -1;
}

void put16(juce::MemoryBlock& bytes, int at, int value)
{
    bytes[static_cast<std::size_t>(at)] = static_cast<char>(value & 0xff);
    bytes[static_cast<std::size_t>(at + 1)] = static_cast<char>((value >> 8) & 0xff);
}

void put32(juce::MemoryBlock& bytes, int at, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(at + i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// The bytes with a chunk inserted before the data chunk.
juce::MemoryBlock withChunkBeforeData(const juce::MemoryBlock& bytes, const char* id,
                                      const juce::MemoryBlock& body, juce::uint32 declaredSize)
{
    const auto data = static_cast<std::size_t>(chunkAt(bytes, "data"));
    juce::MemoryBlock result(bytes.getData(), data);
    result.append(id, 4);
    juce::MemoryBlock size(4, true);
    put32(size, 0, declaredSize);
    result.append(size.getData(), 4);
    result.append(body.getData(), body.getSize());
    result.append(static_cast<const char*>(bytes.getData()) + data, bytes.getSize() - data);
    put32(result, 4, static_cast<juce::uint32>(result.getSize() - 8));
    return result;
}
} // namespace

// Headers that lie are refused before anything is sized from them; metadata is never parsed; paths
// that are not regular files are not read.
// A NaN or an infinity in a response, or samples so large that its loudness cannot be measured, would
// silence the cabinet or fill the output with NaN: such a file is refused like an unreadable one.
TEST_F(CabIrLoaderTest, NonFiniteResponsesAreRefusedAndThePreviousOnePlays)
{
    const Channels channels{ringingResponse(10, 900)};
    const auto good = folder.getChildFile("good.wav");
    writeWav(good, channels, 48000);
    const auto expected = referenceShape(channels, 48000);

    struct Case
    {
        const char* name;
        std::vector<std::pair<int, float>> samples; // index, value; the rest is a ringing response
    };
    const Case cases[] = {
        {"NaN", {{100, std::numeric_limits<float>::quiet_NaN()}}},
        {"infinity", {{100, std::numeric_limits<float>::infinity()}}},
        {"negative infinity before the onset", {{3, -std::numeric_limits<float>::infinity()}}},
        {"near the float limit", {{10, 3e38f}, {11, -3e38f}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto samples = ringingResponse(50, 4800, 0.5f);
        for (const auto& [index, value] : c.samples)
            samples[static_cast<size_t>(index)] = value;
        const auto bad = folder.getChildFile("bad.wav");
        writeWav(bad, {samples}, 48000);
        EXPECT_FALSE(CabIrLoader::isReadableImpulseResponse(bad));

        CabIrLoader fresh;
        fresh.load(bad);
        EXPECT_FALSE(fresh.isLoaded());

        CabIrLoader cab;
        cab.load(good);
        cab.load(bad);
        EXPECT_EQ(cab.variantFile, good);
        EXPECT_EQ(cab.onsetShift, 2);
        cab.prepare(48000, 256);
        const auto out = impulseThrough(cab, 2048, 256);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }));
        EXPECT_LT(largestDifference(out, expected), tolerance);
    }
}

TEST_F(CabIrLoaderTest, HostileFilesAreRefusedQuicklyAndMetadataIsSkipped)
{
    const Channels channels{ringingResponse(10, 900)};
    const auto good = wavBytes(channels, 48000);
    const int format = chunkAt(good, "fmt ");
    ASSERT_GT(format, 0);

    struct Case
    {
        const char* name;
        std::function<juce::MemoryBlock()> make;
        bool loads;
    };
    const Case cases[] = {
        {"thousands of channels",
         [&]
         {
             auto b = good;
             put16(b, format + 8 + 2, 5000);
             return b;
         },
         false},
        {"twelve bits",
         [&]
         {
             auto b = good;
             put16(b, format + 8 + 14, 12);
             return b;
         },
         false},
        {"a format chunk longer than the file",
         [&]
         {
             auto b = good;
             put32(b, format + 4, 0x7ffffff0u);
             return b;
         },
         false},
        {"a metadata chunk longer than the file",
         [&] { return withChunkBeforeData(good, "LIST", juce::MemoryBlock("INFOabcd", 8), 0x7ffffff0u); },
         false},
        {"a data chunk cut short",
         [&]
         {
             auto b = good;
             put32(b, chunkAt(b, "data") + 4, 0x7ffffff0u);
             return b;
         },
         true},
        {"garbage metadata before the samples",
         [&]
         {
             juce::MemoryBlock junk(4096);
             for (std::size_t i = 0; i < junk.getSize(); ++i)
                 junk[i] = static_cast<char>(i * 37 + 11);
             return withChunkBeforeData(good, "LIST", junk, 4096);
         },
         true},
    };
    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile("hostile.wav");
        const auto bytes = c.make();
        ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
        CabIrLoader cab;
        cab.load(file);
        EXPECT_EQ(cab.isLoaded(), c.loads) << c.name;
        if (c.loads)
        {
            cab.prepare(48000, 256);
            EXPECT_LT(largestDifference(impulseThrough(cab, 2048, 256), referenceShape(channels, 48000)),
                      tolerance)
                << c.name;
        }
    }

    // A FIFO would block the reader for ever and /dev/zero never ends.
    const auto fifo = folder.getChildFile("fifo.wav");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    for (const auto& path : {fifo, juce::File("/dev/zero")})
    {
        CabIrLoader cab;
        cab.load(path);
        EXPECT_FALSE(cab.isLoaded()) << path.getFullPathName();
    }
}

TEST_F(CabIrLoaderTest, AClearedCabinetPassesTheSignalAndReadsNothingOnPrepare)
{
    const auto good = folder.getChildFile("cleared.wav");
    writeWav(good, Channels{ringingResponse(10, 900)}, 48000);
    CabIrLoader cab;
    cab.load(good);
    cab.prepare(48000, 256);
    ASSERT_TRUE(cab.isLoaded());

    cab.clear();
    EXPECT_FALSE(cab.isLoaded());
    EXPECT_EQ(cab.impulseResponseFile, juce::File());
    EXPECT_EQ(cab.variantFile, juce::File());
    cab.prepare(44100, 256); // a new rate reads the file's variant only while there is a file
    EXPECT_FALSE(cab.isLoaded());
    EXPECT_EQ(impulseThrough(cab, 256, 256)[0], 1.0f);
}

TEST_F(CabIrLoaderTest, RateVariantsAreChosenByTheSampleRate)
{
    const auto plain = folder.getChildFile("Cabs/x.wav");
    const auto at44 = folder.getChildFile("Cabs/_rates/44100/x.wav");
    const auto at96 = folder.getChildFile("Cabs/_rates/96000/x.wav");
    writeWav(plain, {ringingResponse(20, 800)}, 48000);
    writeWav(at44, {ringingResponse(30, 800)}, 44100);
    writeWav(at96, {ringingResponse(40, 800)}, 96000);

    struct Case
    {
        double fs;
        juce::File expected;
    };
    for (const auto& c : {Case{22050, at44}, Case{44100, at44}, Case{44999, at44}, Case{45000, plain},
                          Case{48000, plain}, Case{70000, plain}, Case{70001, at96}, Case{192000, at96}})
        EXPECT_EQ(CabIrLoader::rateVariantFor(plain, c.fs), c.expected) << c.fs;

    // Without a 48000 variant the file itself is read; a rate change reads the matching variant.
    CabIrLoader cab;
    cab.prepare(48000, 256);
    cab.load(plain);
    EXPECT_EQ(cab.variantFile, plain);
    EXPECT_EQ(cab.onsetShift, 12);
    cab.prepare(44100, 256);
    EXPECT_EQ(cab.variantFile, at44);
    EXPECT_EQ(cab.onsetShift, 22);
    EXPECT_LT(
        largestDifference(impulseThrough(cab, 2048, 256), referenceShape({ringingResponse(30, 800)}, 44100)),
        tolerance);
    cab.prepare(96000, 256);
    EXPECT_EQ(cab.variantFile, at96);
    EXPECT_EQ(cab.rateVariantFile(plain), at96);

    // Back at 48000 the plain file is read again; at 45000 it is already the one loaded, so a changed
    // file on disk is not read a second time.
    cab.prepare(48000, 256);
    EXPECT_EQ(cab.variantFile, plain);
    writeWav(plain, {ringingResponse(60, 800)}, 48000);
    cab.prepare(45000, 256);
    EXPECT_EQ(cab.onsetShift, 12);
}

namespace
{
// A cabinet-like response at `rate`: decaying modes from 150 Hz to 20 kHz behind a 0.2 ms attack.
std::vector<float> modalResponse(double rate)
{
    struct Mode
    {
        double frequency, decaySeconds, amplitude;
    };
    constexpr Mode modes[] = {{150.0, 0.010, 1.0},   {1200.0, 0.004, 0.8},   {3000.0, 0.003, 0.7},
                              {6500.0, 0.002, 0.6},  {11000.0, 0.0015, 0.5}, {15000.0, 0.001, 0.4},
                              {20000.0, 0.0008, 0.3}};
    const int attack = static_cast<int>(std::lround(0.0002 * rate));
    std::vector<float> h(static_cast<size_t>(0.05 * rate), 0.0f);
    for (size_t k = 0; k + 8 < h.size(); ++k)
    {
        const double t = static_cast<double>(k) / rate;
        double sum = 0.0;
        for (const auto& mode : modes)
            sum +=
                mode.amplitude * std::exp(-t / mode.decaySeconds) * std::sin(2.0 * M_PI * mode.frequency * t);
        const double ramp = static_cast<int>(k) < attack ? 0.5 - 0.5 * std::cos(M_PI * k / attack) : 1.0;
        h[k + 8] = static_cast<float>(ramp * sum);
    }
    return h;
}

template <typename Sample> double magnitudeAt(const std::vector<Sample>& h, double frequency, double rate)
{
    std::complex<double> sum{};
    for (size_t i = 0; i < h.size(); ++i)
        sum += static_cast<double>(h[i]) *
               std::polar(1.0, -2.0 * M_PI * frequency * static_cast<double>(i) / rate);
    return std::abs(sum);
}
} // namespace

// A response whose file has another rate than the engine is played with the magnitude the file
// describes, up to 20 kHz: the reference is the shaped response's spectrum at the file's own rate.
// That holds too when the engine's rate changes after the load. A plain impulse is the hardest case:
// its band-limited form rings before time zero, and that part is cut, which leaves a ripple of a few
// tenths of a dB near the top.
TEST_F(CabIrLoaderTest, ResponsesAtAnotherRateKeepTheirMagnitudeUpTo20kHz)
{
    std::vector<float> impulse(2048, 0.0f);
    impulse[20] = 0.5f;
    struct Case
    {
        bool plainImpulse;
        double fileRate;
        double loadedAt;
        double engineRate;
        double toleranceDb;
    };
    const Case cases[] = {
        {false, 48000.0, 44100.0, 44100.0, 0.1},  {false, 44100.0, 48000.0, 48000.0, 0.1},
        {false, 44100.0, 96000.0, 96000.0, 0.1},  {false, 96000.0, 44100.0, 44100.0, 0.1},
        {false, 48000.0, 48000.0, 192000.0, 0.1}, {false, 44100.0, 44100.0, 88200.0, 0.1},
        {false, 44100.0, 96000.0, 48000.0, 0.1},  {true, 48000.0, 44100.0, 44100.0, 0.6},
        {true, 44100.0, 96000.0, 96000.0, 0.6},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.plainImpulse ? "impulse" : "modal") + " file at " +
                     std::to_string(c.fileRate) + ", loaded at " + std::to_string(c.loadedAt) +
                     ", played at " + std::to_string(c.engineRate));
        const Channels channels{c.plainImpulse ? impulse : modalResponse(c.fileRate)};
        const auto file = folder.getChildFile("rate.wav");
        writeWav(file, channels, c.fileRate);
        CabIrLoader cab;
        cab.prepare(c.loadedAt, 512);
        cab.load(file);
        cab.prepare(c.engineRate, 512);

        const auto reference = referenceShape(channels, c.fileRate);
        const auto length =
            static_cast<int>(static_cast<double>(reference.size()) * c.engineRate / c.fileRate) + 512;
        const auto played = impulseThrough(cab, length, 512);
        for (const double frequency : {150.0, 1200.0, 3000.0, 6500.0, 11000.0, 15000.0, 19000.0, 20000.0})
        {
            if (c.plainImpulse && frequency > 19000.0)
                continue;
            const double expected = magnitudeAt(reference, frequency, c.fileRate);
            const double measured = magnitudeAt(played, frequency, c.engineRate);
            EXPECT_NEAR(20.0 * std::log10(measured / expected), 0.0, c.toleranceDb) << frequency << " Hz";
        }
    }
}

namespace
{
// Factory payloads in these tests are plain WAV bytes XOR 0x5A.
class XorContentReader final : public ContentReader
{
public:
    [[nodiscard]] std::string readPlainText(const juce::File& file) const override
    {
        juce::MemoryBlock data;
        if (!file.loadFileAsData(data))
            return {};
        std::string plain(static_cast<const char*>(data.getData()), data.getSize());
        for (auto& c : plain)
            c = static_cast<char>(c ^ 0x5A);
        return plain;
    }
};

void writeEnciphered(const juce::File& file, const Channels& channels, double rate)
{
    auto bytes = wavBytes(channels, rate);
    auto* p = static_cast<char*>(bytes.getData());
    for (size_t i = 0; i < bytes.getSize(); ++i)
        p[i] = static_cast<char>(p[i] ^ 0x5A);
    file.getParentDirectory().createDirectory();
    file.replaceWithData(bytes.getData(), bytes.getSize());
}
} // namespace

TEST_F(CabIrLoaderTest, FactoryResponsesAreOpenedThroughTheContentReader)
{
    const Channels factory{ringingResponse(50, 1000)};
    const auto file = folder.getChildFile("Factory/Cabs/ZefRig.wavx");
    writeEnciphered(file, factory, 48000);
    const auto variant = folder.getChildFile("Factory/Cabs/_rates/44100/ZefRig.wavx");
    const Channels factory44{ringingResponse(70, 1000)};
    writeEnciphered(variant, factory44, 44100);

    CabIrLoader cab;
    cab.prepare(48000, 512);
    cab.load(file); // the default reader opens nothing: nothing is loaded
    EXPECT_FALSE(cab.isLoaded());

    ContentReader::install(std::make_shared<XorContentReader>());
    cab.load(file);
    cab.prepare(48000, 512);
    EXPECT_TRUE(cab.isLoaded());
    EXPECT_LT(largestDifference(impulseThrough(cab, 2048, 512), referenceShape(factory, 48000)), tolerance);
    cab.prepare(44100, 512);
    EXPECT_EQ(cab.variantFile, variant);
    EXPECT_LT(largestDifference(impulseThrough(cab, 2048, 512), referenceShape(factory44, 44100)), tolerance);
}

TEST_F(CabIrLoaderTest, LoadWhileProcessing)
{
    // One thread loads two responses in turn while another convolves without pause; the audio thread
    // allocates nothing, and the last load is what plays in the end.
    const Channels first{ringingResponse(30, 700)};
    const Channels second{ringingResponse(90, 900, 0.5f, 1.1)};
    const auto fileA = folder.getChildFile("a.wav");
    const auto fileB = folder.getChildFile("b.wav");
    writeWav(fileA, first, 48000);
    writeWav(fileB, second, 48000);

    CabIrLoader cab;
    cab.load(fileA);
    cab.prepare(48000, 64);
    constexpr int loads = 40;
    std::atomic<bool> loaderDone{false};
    std::thread loader(
        [&]
        {
            for (int i = 0; i < loads; ++i)
            {
                cab.load(i % 2 == 0 ? fileB : fileA);
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
            cab.load(fileB);
            loaderDone = true;
        });

    std::size_t allocations = 0;
    bool finite = true;
    bool settled = false;
    std::thread audio(
        [&]
        {
            const juce::ScopedNoDenormals noDenormals;
            juce::AudioBuffer<float> buffer(2, 64);
            const auto expected = referenceShape(second, 48000);
            std::vector<float> response(2048);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            const std::unique_ptr<zef_test::AllocationCounter> counter =
                zef_test::AllocationCounter::active() ? std::make_unique<zef_test::AllocationCounter>()
                                                      : nullptr;
            juce::Random random(7);
            while (std::chrono::steady_clock::now() < deadline)
            {
                const bool probe = loaderDone.load(); // after the last load: measure the response
                for (int start = 0; start < 2048; start += 64)
                {
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < 64; ++i)
                            buffer.setSample(
                                ch, i, probe ? (start + i == 0 ? 1.0f : 0.0f) : random.nextFloat() - 0.5f);
                    cab.process(buffer, true);
                    for (int i = 0; i < 64; ++i)
                        finite = finite && std::isfinite(buffer.getSample(0, i)) &&
                                 std::isfinite(buffer.getSample(1, i));
                    std::copy(buffer.getReadPointer(0), buffer.getReadPointer(0) + 64,
                              response.begin() + start);
                }
                if (probe && largestDifference(response, expected) < tolerance)
                {
                    settled = true;
                    break;
                }
            }
            if (counter != nullptr)
                allocations = counter->count();
        });

    loader.join();
    audio.join();
    EXPECT_TRUE(finite);
    EXPECT_TRUE(settled) << "the last loaded response did not reach the audio";
    if (zef_test::AllocationCounter::active())
    {
        EXPECT_EQ(allocations, 0u);
    }
}
