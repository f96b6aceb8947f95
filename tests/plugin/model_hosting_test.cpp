// Model hosting: a model plays at any host rate with its frequency, level and stated latency kept,
// at a normalised loudness, in chunks no longer than prepared, without allocating.

#include "engine/content_reader.h"
#include "engine/zef_model_processor.h"
#include "hosting_test_models.h"
#include "model_core/limits.h"
#include "support/alloc_counter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

using namespace hosting_test;
using Model::ZefModelProcessor;

namespace
{
// Loads the file, then prepares at the given rate and block size. A load error fails the current
// test and prints its text, but the processor is still prepared and returned. The later
// expectations then show how an unloaded processor behaves.
std::unique_ptr<ZefModelProcessor> loadedProcessor(const juce::File& file, double hostRate, int blockSize)
{
    auto processor = std::make_unique<ZefModelProcessor>();
    const auto error = processor->loadModelFile(file.getFullPathName());
    EXPECT_TRUE(error.isEmpty()) << error;
    // Here prepare follows load; ProcessDoesNotAllocate prepares first and loads afterwards, so
    // both orders are exercised.
    processor->prepare(hostRate, blockSize);
    return processor;
}

// Plays x through the processor on a mono buffer, cut into the given block lengths (cycled).
std::vector<float> play(Model::IModelProcessor& processor, const std::vector<float>& x,
                        const std::vector<int>& blockLengths)
{
    // The blocks tile x exactly, so every output sample is written once.
    std::vector<float> y(x.size());
    // Allocated once at 8192 samples; the resize below asks to avoid reallocating, so storage is
    // reused while blocks fit and grows only for a longer block.
    juce::AudioBuffer<float> buffer(1, 8192);
    std::size_t start = 0;
    // i counts blocks and picks lengths cyclically; the last block is cut to what remains, e.g.
    // 1000 samples with {512} play as 512 then 488.
    for (std::size_t i = 0; start < x.size(); ++i)
    {
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(blockLengths[i % blockLengths.size()]),
                                             x.size() - start);
        // Arguments: keep no content, clear no extra space, avoid reallocating. The buffer then
        // reports exactly n samples to the processor.
        buffer.setSize(1, static_cast<int>(n), false, false, true);
        std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(start), n, buffer.getWritePointer(0));
        // Processing is in place, so the result is read back from the same buffer.
        processor.process(buffer);
        std::copy_n(buffer.getReadPointer(0), n, y.begin() + static_cast<std::ptrdiff_t>(start));
        start += n;
    }
    return y;
}

// Test content: the file holds the model document reversed.
class ReversingReader final : public ContentReader
{
public:
    // Stands in for the installed content reader, so enciphered files in these tests are plain
    // documents written backwards.
    [[nodiscard]] std::string readPlainText(const juce::File& file) const override
    {
        const auto text = file.loadFileAsString().toStdString();
        // Reverses byte by byte, undoing the reversal the tests apply when writing the file.
        return {text.rbegin(), text.rend()};
    }
};
} // namespace

// Every host rate here must differ from the file's rate, as the assertion that the processor
// resamples requires.
TEST(ZefModelProcessor, SineKeepsFrequencyAndLevelAtEveryHostRate)
{
    const auto file = writeModel("identity48k.zef", delayModel(0));
    for (const double hostRate : {44100.0, 88200.0, 96000.0, 192000.0})
        for (const double frequency : {1000.0, 8000.0})
        {
            SCOPED_TRACE(std::to_string(hostRate) + " Hz host, " + std::to_string(frequency) + " Hz tone");
            auto processor = loadedProcessor(file, hostRate, 512);
            ASSERT_TRUE(processor->isResampling());

            // One second of tone; only its second half is analysed, past the conversion's
            // start-up.
            const int length = static_cast<int>(hostRate);
            const auto y = play(*processor, sine(frequency, hostRate, length, 0.5f), {512});
            const int start = length / 2;
            const int window = length / 2;
            // A wrong rate ratio moves the tone away from its frequency: the level found there
            // collapses and the residual rises to the level of the tone itself.
            EXPECT_NEAR(toDb(std::abs(toneAt(y, start, window, frequency, hostRate)) / 0.5), 0.0, 0.02);
            EXPECT_LT(residualDb(y, start, window, frequency, hostRate), -60.0);
        }
}

// Latency must match the delay measured at the host rate, whether or not the processor resamples.
TEST(ZefModelProcessor, ReportedLatencyIsTheMeasuredDelay)
{
    struct Case
    {
        double hostRate;
        double modelRate;
        bool resampling;
    };
    // The last case is half a hertz off the model rate and must not resample, and must report zero
    // latency.
    for (const Case c :
         {Case{44100.0, 48000.0, true}, Case{88200.0, 48000.0, true}, Case{96000.0, 48000.0, true},
          Case{192000.0, 48000.0, true}, Case{48000.0, 44100.0, true}, Case{48000.0, 48000.0, false},
          Case{48000.5, 48000.0, false}})
    {
        SCOPED_TRACE(std::to_string(c.hostRate) + " Hz host, " + std::to_string(c.modelRate) + " Hz model");
        const auto file = writeModel("identity.zef", delayModel(0, 1.0f, c.modelRate));
        auto processor = loadedProcessor(file, c.hostRate, 256);
        EXPECT_EQ(processor->isResampling(), c.resampling);

        // Half a second at the host rate; the delay is measured over its second half.
        const int length = static_cast<int>(c.hostRate / 2);
        const auto x = sine(200.0, c.hostRate, length);
        const auto y = play(*processor, x, {256});
        double measured = delayAt(x, y, length / 2, length / 2, 200.0, c.hostRate);
        // One period of 200 Hz in host samples, e.g. 44100 / 200 = 220.5. A measured 219 exceeds
        // half of that and is folded to 219 − 220.5 = −1.5.
        const double period = c.hostRate / 200.0;
        if (measured > period / 2.0) // a delay of zero may come out as just under one period
            measured -= period;
        // The reported latency must be within half a sample of the measurement.
        EXPECT_LE(std::abs(processor->getLatencySamples() - measured), 0.5);
        if (!c.resampling)
        {
            EXPECT_EQ(processor->getLatencySamples(), 0);
        }
    }
}

// fileRate is the rate written into the model file; resetRate and resetBlockSize are what the
// probe model recorded when reset. The expected block size is the host block converted to the
// model rate, rounded up, plus one. For 64 samples at 96000 Hz with a 44100 Hz model, 64 × 44100 /
// 96000 = 29.4, which rounds up to 30, giving 31.
TEST(ZefModelProcessor, ConfiguresTheModelForTheRatesItRunsAt)
{
    struct Case
    {
        std::optional<double> fileRate;
        double hostRate;
        int blockSize;
        bool resampling;
        double modelRate;
        double resetRate;
        int resetBlockSize;
    };
    // A rate of −1 and a missing rate both leave the model at 48 kHz, per the expected values.
    const Case cases[] = {
        {48000.0, 44100.0, 512, true, 48000.0, 48000.0, 559},      // ceil(512 x 48000 / 44100) + 1
        {48000.0, 48000.5, 512, false, 48000.0, 48000.5, 512},     // within 1 Hz: played as it is
        {std::nullopt, 44100.0, 512, true, 48000.0, 48000.0, 559}, // unknown rate: 48 kHz
        {-1.0, 48000.0, 128, false, 48000.0, 48000.0, 128},
        {44100.0, 96000.0, 64, true, 44100.0, 44100.0, 31},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.hostRate) + " Hz host, block " + std::to_string(c.blockSize));
        // The probe record is shared by every case, so it is cleared before each one to keep
        // earlier flags from carrying over.
        probeRecord().clear();
        const auto file = writeModel("probe.zef", probeModel(c.fileRate));
        auto processor = loadedProcessor(file, c.hostRate, c.blockSize);
        EXPECT_EQ(processor->isResampling(), c.resampling);
        EXPECT_EQ(processor->getModelRate(), c.modelRate);
        EXPECT_EQ(probeRecord().resetRate.load(), c.resetRate);
        EXPECT_EQ(probeRecord().resetBlockSize.load(), c.resetBlockSize);

        // Host blocks of every length up to well past the prepared size never hand the model a chunk
        // longer than it was reset for.
        (void)play(*processor, sine(440.0, c.hostRate, 40000),
                   {c.blockSize, 1, c.blockSize * 3 + 7, 5, 4000});
        // The probe flags any chunk longer than its reset size, even when host blocks of 4000 far
        // exceed the prepared size.
        EXPECT_FALSE(probeRecord().chunkBeyondReset.load());
        EXPECT_GT(probeRecord().largestChunk.load(), 0);
    }
}

// Offline renders prepare blocks of several seconds, longer than the resampler's rings on either
// side of the conversion: the tone must still come through whole, without allocating, and the model
// must never get more than it was reset for.
TEST(ZefModelProcessor, VeryLongPreparedBlocksStillResampleCleanly)
{
    struct Case
    {
        double hostRate;
        double modelRate;
        int blockSize;
    };
    // Block sizes run from 40000 to 262144 samples, with conversions both up and down.
    for (const Case c : {Case{44100.0, 48000.0, 131072}, Case{96000.0, 48000.0, 150000},
                         Case{96000.0, 48000.0, 262144}, Case{24000.0, 96000.0, 40000}})
    {
        SCOPED_TRACE(std::to_string(c.hostRate) + " Hz host, " + std::to_string(c.modelRate) +
                     " Hz model, block " + std::to_string(c.blockSize));
        auto processor = loadedProcessor(writeModel("long.zef", delayModel(0, 1.0f, c.modelRate)), c.hostRate,
                                         c.blockSize);
        ASSERT_TRUE(processor->isResampling());

        // Two full blocks, each passed whole to process.
        const int length = 2 * c.blockSize;
        const auto x = sine(1000.0, c.hostRate, length, 0.5f);
        std::vector<float> y(x.size());
        juce::AudioBuffer<float> buffer(1, c.blockSize);
        std::size_t allocations = 0;
        for (int start = 0; start < length; start += c.blockSize)
        {
            buffer.copyFrom(0, 0, x.data() + start, c.blockSize);
            {
                // The counter's scope covers only the process call, so copying into and out of the
                // buffer is not counted.
                const zef_test::AllocationCounter counter;
                processor->process(buffer);
                allocations += counter.count();
            }
            std::copy_n(buffer.getReadPointer(0), c.blockSize, y.begin() + start);
        }
        // The second block, all of it past the conversion's start-up.
        const int start = c.blockSize;
        // The second block is analysed; the first holds the conversion's start-up.
        EXPECT_NEAR(toDb(std::abs(toneAt(y, start, c.blockSize, 1000.0, c.hostRate)) / 0.5), 0.0, 0.02);
        EXPECT_LT(residualDb(y, start, c.blockSize, 1000.0, c.hostRate), -60.0);
        // Counts mean something only where the allocator hook is active; elsewhere the allocation
        // check is dropped.
        if (zef_test::AllocationCounter::active())
        {
            EXPECT_EQ(allocations, 0u);
        }

        // A probe model at the same rates checks chunk sizes for the same huge prepared blocks.
        probeRecord().clear();
        auto probe =
            loadedProcessor(writeModel("long_probe.zef", probeModel(c.modelRate)), c.hostRate, c.blockSize);
        (void)play(*probe, sine(440.0, c.hostRate, c.blockSize + 777), {c.blockSize, 777});
        EXPECT_GT(probeRecord().largestChunk.load(), 0);
        EXPECT_FALSE(probeRecord().chunkBeyondReset.load());
    }
}

// Two processors from the same file: one gets even 512-sample blocks, the other ragged ones,
// including 1 sample and 3000 (beyond the prepared 512). Every sample must agree within 1e-6.
TEST(ZefModelProcessor, OutputDoesNotDependOnHowTheSignalIsCut)
{
    for (const double hostRate : {44100.0, 48000.0})
    {
        SCOPED_TRACE(hostRate);
        // The delay model at 40 samples and 0.5 gain has its first weight overwritten before the
        // file is written.
        const auto file = writeModel("echo.zef",
                                     []
                                     {
                                         auto description = delayModel(40, 0.5f);
                                         description.weights[0] = 1.0f;
                                         return description;
                                     }());
        const auto x = sine(700.0, hostRate, 20000);
        auto even = loadedProcessor(file, hostRate, 512);
        auto ragged = loadedProcessor(file, hostRate, 512);
        const auto a = play(*even, x, {512});
        const auto b = play(*ragged, x, {1, 512, 77, 3000, 300, 1024});
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t t = 0; t < a.size(); ++t)
            ASSERT_NEAR(a[t], b[t], 1e-6f) << "sample " << t;
    }
}

// The expected gain is the dB difference from −18, as a factor. Loudness −24 gives +6 dB, about
// 1.995; −6 gives −12 dB, about 0.251; a missing loudness gives 1.
TEST(ZefModelProcessor, LoudnessIsNormalisedToMinus18Db)
{
    struct Case
    {
        std::optional<double> loudness;
        float gain;
    };
    for (const Case c :
         {Case{-18.0, 1.0f}, Case{-24.0, static_cast<float>(std::pow(10.0, 6.0 / 20.0))},
          Case{-6.0, static_cast<float>(std::pow(10.0, -12.0 / 20.0))}, Case{std::nullopt, 1.0f}})
    {
        auto description = delayModel(0);
        description.loudness = c.loudness;
        auto processor = loadedProcessor(writeModel("loud.zef", description), 48000.0, 256);
        // Compared exactly, so the gain must be computed the same way as the expectation's pow
        // expression.
        EXPECT_EQ(processor->getOutputGain(), c.gain);

        const auto x = sine(300.0, 48000.0, 1024);
        const auto y = play(*processor, x, {256});
        for (std::size_t t = 0; t < x.size(); ++t)
            ASSERT_EQ(y[t], x[t] * c.gain);
    }
}

// A model with gain 2 turns channel 0's 0.25 into 0.5, while channel 1 keeps −0.25 untouched.
TEST(ZefModelProcessor, PlaysChannelZeroOnlyAndPassesAudioWhenNotLoaded)
{
    auto processor = loadedProcessor(writeModel("double.zef", delayModel(0, 2.0f)), 48000.0, 64);
    juce::AudioBuffer<float> buffer(2, 64);
    for (int t = 0; t < 64; ++t)
    {
        buffer.setSample(0, t, 0.25f);
        buffer.setSample(1, t, -0.25f);
    }
    processor->process(buffer);
    EXPECT_EQ(buffer.getSample(0, 10), 0.5f);
    EXPECT_EQ(buffer.getSample(1, 10), -0.25f);

    // The same buffer, already processed, goes through an empty processor. Channel 0 must stay
    // 0.5, passed through unchanged, and latency must be zero.
    ZefModelProcessor empty;
    EXPECT_FALSE(empty.isLoaded());
    empty.prepare(44100.0, 64);
    empty.process(buffer);
    EXPECT_EQ(buffer.getSample(0, 10), 0.5f);
    EXPECT_EQ(empty.getLatencySamples(), 0);
}

// Prefix-only cases need the fixed prefix plus some further reader text; the others must match the
// message in full.
TEST(ZefModelProcessor, LoadFailuresGiveTheirErrorTexts)
{
    const auto folder = modelFolder();

    auto stereoSpec = delayModel(0);
    stereoSpec.config["in_channels"] = 2;
    const auto malformed = folder.getChildFile("malformed.zef");
    (void)malformed.replaceWithText("{\"version\": \"0.7.0\", ");
    // The reader's message quotes the ill-formed bytes it stopped at.
    const auto illFormed = folder.getChildFile("ill-formed-utf8.zef");
    // The two escaped bytes make the text invalid UTF-8. The length excludes the array's
    // terminating null.
    const char illFormedText[] = "{\"version\": \"0.7\x80\xe2\"";
    (void)illFormed.replaceWithData(illFormedText, sizeof(illFormedText) - 1);

    struct Case
    {
        juce::String path;
        juce::String error;
        bool prefixOnly;
    };
    const Case cases[] = {
        {folder.getChildFile("missing.zef").getFullPathName(),
         "Exception while loading ZEF model: Config file doesn't exist!\n", false},
        {malformed.getFullPathName(), "Exception while loading ZEF model: ", true},
        {illFormed.getFullPathName(), "Exception while loading ZEF model: ", true},
        {writeModel("stereo.zef", stereoSpec).getFullPathName(),
         "The model must have one input and one output channel (it has 2 in and 1 out).", false},
        {writeModel("factory.zefx", delayModel(0)).getFullPathName(), "Failed to decrypt factory capture.",
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        ZefModelProcessor processor;
        const auto error = processor.loadModelFile(c.path);
        if (c.prefixOnly)
        {
            EXPECT_TRUE(error.startsWith(c.error)) << error;
            EXPECT_GT(error.length(), c.error.length());
        }
        else
        {
            EXPECT_EQ(error, c.error);
        }
        // Every error text must be valid UTF-8, including the one quoting ill-formed bytes.
        EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(error.toRawUTF8(), std::numeric_limits<int>::max()))
            << error;
        EXPECT_FALSE(processor.isLoaded());
    }
}

// The scoped reader stays installed for the whole test.
TEST(ZefModelProcessor, EncipheredCaptureLoadsThroughTheContentReader)
{
    const ScopedContentReader installed(std::make_shared<ReversingReader>());
    const auto text = modelDocument(delayModel(0, 2.0f));
    // Upper-case .ZEFX still goes through the content reader, as the reversed text loading shows.
    const auto file = modelFolder().getChildFile("Factory Amp.ZEFX");
    (void)file.replaceWithText(juce::String(std::string(text.rbegin(), text.rend())));

    auto processor = loadedProcessor(file, 48000.0, 64);
    ASSERT_TRUE(processor->isLoaded());
    const auto y = play(*processor, std::vector<float>(64, 0.25f), {64});
    // 0.25 through the gain-2 model gives 0.5.
    EXPECT_EQ(y[0], 0.5f);

    // The enciphered text is read under the plain file's limits: a file of empty objects is refused
    // while it is read, not after it has filled the memory.
    std::string hostile = R"({"version": "0.5.0", "architecture": "Linear", "config": {}, "weights": [)";
    // The loop writes one empty object beyond max_json_nodes, so the limit is crossed while
    // parsing.
    for (std::int64_t i = 0; i <= zef::limits::max_json_nodes; ++i)
        hostile += "{},";
    // The trailing 0 closes the array after the last comma, keeping the document well-formed apart
    // from its size.
    hostile += "0]}";
    const auto hostileFile = modelFolder().getChildFile("Hostile.zefx");
    (void)hostileFile.replaceWithText(juce::String(std::string(hostile.rbegin(), hostile.rend())));
    ZefModelProcessor refused;
    EXPECT_THAT(refused.loadModelFile(hostileFile.getFullPathName()).toStdString(),
                testing::HasSubstr("more than 1048576 arrays, objects, keys and strings"));
    EXPECT_FALSE(refused.isLoaded());
}

// A quality setting chosen before loading takes effect at load, with the probe recording size 0.0.
// Later switches reach the loaded model at once.
TEST(ZefModelProcessor, QualitySwitchDrivesSlimmableModels)
{
    const auto file = writeModel("slim.zef", probeModel());

    probeRecord().clear();
    ZefModelProcessor reduced;
    reduced.setFullQuality(false);
    ASSERT_TRUE(reduced.loadModelFile(file.getFullPathName()).isEmpty());
    EXPECT_EQ(probeRecord().slimmableSize.load(), 0.0);
    reduced.setFullQuality(true);
    EXPECT_EQ(probeRecord().slimmableSize.load(), 1.0);
    reduced.setFullQuality(false);
    EXPECT_EQ(probeRecord().slimmableSize.load(), 0.0);
    EXPECT_FALSE(reduced.isFullQuality());

    // A plain model keeps playing as before; only the flag changes.
    auto plain = loadedProcessor(writeModel("plain.zef", delayModel(0, 2.0f)), 48000.0, 64);
    // A plain model ignores the switch for sound: 0.25 still comes out as 0.5.
    plain->setFullQuality(false);
    EXPECT_FALSE(plain->isFullQuality());
    EXPECT_EQ(play(*plain, std::vector<float>(8, 0.25f), {8})[3], 0.5f);
}

TEST(ZefModelProcessor, ProcessDoesNotAllocate)
{
    // The check needs the allocator hook, so without it the test is skipped rather than passed
    // vacuously.
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "the allocator cannot be hooked under sanitizers";

    const auto file = writeModel("alloc.zef", delayModel(30, 0.5f));
    for (const double hostRate : {44100.0, 48000.0, 96000.0})
    {
        SCOPED_TRACE(hostRate);
        ZefModelProcessor processor;
        // Prepared before loading, the reverse of loadedProcessor's order.
        processor.prepare(hostRate, 256);
        ASSERT_TRUE(processor.loadModelFile(file.getFullPathName()).isEmpty());

        juce::AudioBuffer<float> shortBlock(2, 256);
        juce::AudioBuffer<float> longBlock(2, 1500);
        const auto x = sine(500.0, hostRate, 1500);
        for (auto* buffer : {&shortBlock, &longBlock})
            for (int ch = 0; ch < 2; ++ch)
                buffer->copyFrom(ch, 0, x.data(), buffer->getNumSamples());

        // Installing a processor built for the engine's format costs nothing.
        std::size_t allocations = 0;
        {
            const zef_test::AllocationCounter counter;
            // Preparing again with an unchanged format is counted too and must not allocate.
            processor.prepare(hostRate, 256);
            for (int block = 0; block < 300; ++block)
                processor.process(block % 7 == 3 ? longBlock : shortBlock);
            allocations = counter.count();
        }
        EXPECT_EQ(allocations, 0u);
    }
}

// After playing at 44.1 kHz, preparing at 96 kHz must report 45 samples, which differs from the
// 44.1 kHz figure. Preparing at 48 kHz ends resampling and brings latency back to zero.
TEST(ZefModelProcessor, RatesChangeOnPrepareAfterPlaying)
{
    auto processor = loadedProcessor(writeModel("change.zef", delayModel(0)), 44100.0, 512);
    (void)play(*processor, sine(500.0, 44100.0, 4096), {512});
    const int at44 = processor->getLatencySamples();
    processor->prepare(96000.0, 512);
    EXPECT_EQ(processor->getLatencySamples(), 45);
    EXPECT_NE(at44, 45);
    processor->prepare(48000.0, 512);
    EXPECT_FALSE(processor->isResampling());
    EXPECT_EQ(processor->getLatencySamples(), 0);
}
