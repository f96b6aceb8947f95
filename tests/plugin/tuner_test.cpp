/*
 * Checks TunerBlock's pitch reading from outside. Each test calls prepare with a sample rate, sets
 * enabled, pushes a synthetic signal through process in small blocks, then reads the published
 * detectedHz, noteName() and centsOffset(). One reading needs a full analysis buffer, so the
 * amount fed is scaled by samplesPerReading at rates above 48 kHz. Parameterised suites cross
 * sample rates with guitar-range notes and with out-of-range or silent inputs. Two plain tests
 * cover the enabled switch, the keeping of the last reading, and that process allocates nothing.
 */
#include "effect_test_signals.h"
#include "engine/tuner_block.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using namespace effect_test;

namespace
{
// A string-like tone: the fundamental with two weaker harmonics.
std::vector<float> plucked(double fs, double hz, int count)
{
    std::vector<float> samples(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        // The phase is computed from the index each time, so rounding does not build up over the
        // buffer; the three partials together peak at no more than 0.53.
        const double phase = 2.0 * std::numbers::pi * hz * i / fs;
        samples[static_cast<size_t>(i)] = static_cast<float>(
            0.3 * std::sin(phase) + 0.15 * std::sin(2.0 * phase) + 0.08 * std::sin(3.0 * phase));
    }
    return samples;
}

// Feeds one full analysis buffer (2048 samples at the tuner's analysis rate) in blocks of 256.
void feedOneReading(TunerBlock& tuner, std::vector<float> samples)
{
    processInBlocks(samples, 256, [&](auto& b) { tuner.process(b); });
}

int samplesPerReading(double fs)
{
    // Multiplies the buffer by the whole number of 48 kHz spans in fs: 44100 and 48000 give
    // bufferSize, 88200 and 96000 twice it, 192000 four times. The small subtraction keeps a
    // quotient a hair above an exact multiple from rounding up a step.
    return TunerBlock::bufferSize * static_cast<int>(std::ceil(fs / 48000.0 - 1.0e-9));
}
} // namespace

struct Note
{
    double hz;
    const char* name;
    double cents; // 1200 x log2 of the frequency over the equal-tempered note (A4 = 440 Hz)
};

// Test names show the note, not the struct's bytes (whose pointer changes from run to run).
void PrintTo(const Note& note, std::ostream* out)
{
    *out << note.name << " at " << note.hz << " Hz";
}

// Combine crosses the 5 rates with the 11 notes, giving 55 cases.
class TunerReading : public ::testing::TestWithParam<std::tuple<double, Note>>
{
};

TEST_P(TunerReading, NamesTheNoteAndItsCents)
{
    const auto [fs, note] = GetParam();
    TunerBlock tuner;
    tuner.prepare(fs);
    tuner.enabled = true;
    feedOneReading(tuner, plucked(fs, note.hz, samplesPerReading(fs)));

    // Within 2 cents: the refined lag is a fraction of a sample off at the short periods of high notes.
    EXPECT_NEAR(tuner.detectedHz.load(), note.hz, note.hz * 0.0012);
    EXPECT_EQ(tuner.noteName().toStdString(), note.name);
    EXPECT_NEAR(tuner.centsOffset(), note.cents, 2.0);
}

// For 452 Hz the expected cents are 1200 × log2(452/440) ≈ 46.58. 454 Hz lies past the 50-cent
// midpoint (about 452.9 Hz), so it names A#4 at 1200 × log2(454/466.16) ≈ −45.77.
INSTANTIATE_TEST_SUITE_P(GuitarRange, TunerReading,
                         ::testing::Combine(::testing::Values(44100.0, 48000.0, 88200.0, 96000.0, 192000.0),
                                            ::testing::Values(Note{73.42, "D2", 0.09},    // drop D
                                                              Note{82.41, "E2", 0.065},   // low E
                                                              Note{110.0, "A2", 0.0},     //
                                                              Note{146.83, "D3", -0.028}, //
                                                              Note{196.0, "G3", 0.02},    //
                                                              Note{246.94, "B3", -0.012}, //
                                                              Note{329.63, "E4", 0.013},  //
                                                              Note{452.0, "A4",
                                                                   46.583}, // just below the half-way point
                                                              Note{454.0, "A#4", -45.773}, // just above it
                                                              Note{1046.5, "C6", -0.004},  //
                                                              Note{1975.5, "B6", -0.029})));

class TunerNoPitch : public ::testing::TestWithParam<std::tuple<double, double>>
{
};

// Outside 50..2000 Hz, and in silence, the tuner publishes 0: no note and no cents.
TEST_P(TunerNoPitch, PublishesNothing)
{
    const auto [fs, hz] = GetParam();
    TunerBlock tuner;
    tuner.prepare(fs);
    tuner.enabled = true;
    // A 440 Hz reading must exist first, so the zero below shows the tuner clearing an earlier
    // result, not merely never having read.
    feedOneReading(tuner, plucked(fs, 440.0, samplesPerReading(fs)));
    ASSERT_GT(tuner.detectedHz.load(), 0.0f);

    const int count = samplesPerReading(fs);
    feedOneReading(tuner, hz > 0.0 ? sine(fs, hz, count, 0.3f) : std::vector<float>(size_t(count), 0.0f));
    EXPECT_EQ(tuner.detectedHz.load(), 0.0f);
    EXPECT_EQ(tuner.noteName().toStdString(), "---");
    EXPECT_EQ(tuner.centsOffset(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(OutOfRange, TunerNoPitch,
                         ::testing::Combine(::testing::Values(44100.0, 48000.0, 96000.0),
                                            ::testing::Values(30.0, 2500.0, 0.0)));

TEST(Tuner, ReadsOnlyWhileEnabledAndKeepsTheLastReading)
{
    constexpr double fs = 48000.0;
    TunerBlock tuner;
    tuner.prepare(fs);
    feedOneReading(tuner, plucked(fs, 440.0, 4096));
    EXPECT_EQ(tuner.detectedHz.load(), 0.0f) << "switched off: no analysis";

    tuner.enabled = true;
    // 2047 samples at 48 kHz fall one short of a buffer; the single sample after completes it,
    // showing samples are gathered across calls.
    feedOneReading(tuner, plucked(fs, 440.0, 2047));
    EXPECT_EQ(tuner.detectedHz.load(), 0.0f) << "one reading per full buffer";
    feedOneReading(tuner, plucked(fs, 440.0, 1));
    EXPECT_NEAR(tuner.detectedHz.load(), 440.0f, 0.3f);

    tuner.enabled = false;
    // With the switch off, 8192 samples of 110 Hz leave the 440 Hz reading untouched.
    feedOneReading(tuner, plucked(fs, 110.0, 8192));
    EXPECT_NEAR(tuner.detectedHz.load(), 440.0f, 0.3f);
}

TEST(Tuner, ProcessDoesNotAllocate)
{
    if (!zef_test::AllocationCounter::active())
        GTEST_SKIP() << "allocator hooks are not available in this build";
    constexpr double fs = 96000.0;
    TunerBlock tuner;
    tuner.prepare(fs);
    tuner.enabled = true;
    auto samples = plucked(fs, 82.41, 20000);
    // The counter starts after the signal is built and the tuner prepared, so only allocations
    // inside process count. 20000 samples at 96 kHz span four 4096-sample readings, and the last
    // check proves analysis ran while counting.
    zef_test::AllocationCounter counter;
    processInBlocks(samples, 64, [&](auto& b) { tuner.process(b); });
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_GT(tuner.detectedHz.load(), 0.0f);
}
