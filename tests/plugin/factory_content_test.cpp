// The factory content: the embedded resources, how every payload opens with the reader that uses
// it, how the captures behave as gain stages, the install into the factory folder and the removal
// of user files.
#include "engine/cab_ir_loader.h"
#include "engine/content_reader.h"
#include "engine/zef_model_processor.h"
#include "library/library_io.h"
#include "library/preset_store.h"
#include "library/read_preset_text.h"
#include "library_test_fixture.h"
#include "model_core/dsp.h"
#include "processor/factory_content.h"
#include "processor/parameter_layout.h"
#include "support/silent_processor.h"

#include <BinaryData.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <numbers>

namespace
{
using FactoryContent::Payload;

// A processor with the plug-in's parameter layout, for reading presets.
class LayoutProcessor final : public zef_test::SilentProcessor
{
public:
    // Builds the parameter tree from the plug-in's own layout under the "ZEF_STATE" identifier and
    // with no undo manager, so a preset can be loaded into the same parameters the plug-in has
    // without building the real processor.
    LayoutProcessor()
        : SilentProcessor("Layout")
        , apvts(*this, nullptr, "ZEF_STATE", zef::createParameterLayout())
    {
    }
    // Reads the raw atomic value, which holds the parameter in its real units rather than 0 to 1.
    // That is why the tests compare it directly with values such as 47 for a gain percentage or 1
    // for a bypass switch.
    [[nodiscard]] float realValue(const char* id) const { return apvts.getRawParameterValue(id)->load(); }

    juce::AudioProcessorValueTreeState apvts;
};

// Keeps the order of FactoryContent::embeddedPayloads() and matches on the end of the file name
// only. For example, ".zefx" selects the captures and ".presetx" selects the presets.
std::vector<Payload> payloadsEndingWith(const juce::String& ending)
{
    std::vector<Payload> result;
    for (const auto& payload : FactoryContent::embeddedPayloads())
        if (payload.fileName.endsWith(ending))
            result.push_back(payload);
    return result;
}

// The parent folder is made first so the write has somewhere to go. A failed write is reported
// through EXPECT, but the file is still returned, so the caller goes on and fails at its own
// check.
juce::File writePayload(const juce::File& file, const Payload& payload)
{
    file.getParentDirectory().createDirectory();
    EXPECT_TRUE(file.replaceWithData(payload.data, static_cast<size_t>(payload.size)));
    return file;
}

// The content reader works on files, so the payload is written to a temporary file that keeps its
// own name, and therefore its extension, behind a prefix. The file is then read through the
// installed reader and deleted. This relies on ContentReader::current() giving a reader, because
// the result is used without a check.
std::string plainOf(const Payload& payload)
{
    const auto file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getChildFile("zef-open-" + payload.fileName);
    writePayload(file, payload);
    auto text = ContentReader::current()->readPlainText(file);
    file.deleteFile();
    return text;
}

// Level and harmonic content of a 48 kHz sine played through a capture, measured after it settled.
struct SineResponse
{
    // Root mean square of the settled output over the measured second.
    double rms = 0.0;
    double distortion = 0.0; // harmonics 2 to 6 relative to the fundamental, by amplitude
};

// Resets the model for 48 kHz with 480-sample blocks and plays 110 blocks of one continuous sine.
// The first 10 blocks (4800 samples, 0.1 s) are thrown away while the model settles. The remaining
// 100 blocks, 48000 samples or one second, are measured.
SineResponse playSine(zef::DSP& model, double frequency, double amplitude)
{
    constexpr double rate = 48000.0;
    constexpr int block = 480;
    model.reset(rate, block);
    std::vector<float> input(block), output(block);
    std::vector<double> measured;
    // Counts samples across blocks, so the sine's phase carries on from one block to the next
    // instead of restarting at every block.
    long long clock = 0;
    for (int b = 0; b < 110; ++b)
    {
        for (auto& x : input)
            x = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency *
                                                        static_cast<double>(clock++) / rate));
        float* in = input.data();
        float* out = output.data();
        // The model takes arrays of channel pointers; each array here holds a single mono channel.
        model.process(&in, &out, block);
        if (b >= 10)
            measured.insert(measured.end(), output.begin(), output.end());
    }
    // 100 blocks of 480 samples hold whole periods of every harmonic of 400 Hz.
    const auto harmonic = [&](int k)
    {
        // A single DFT bin at k times the test frequency. Over exactly one second, a 400 Hz tone
        // makes 400 full cycles and harmonic k makes 400·k full cycles. There is no leakage
        // between bins, so 2·|sum|/N is that harmonic's amplitude.
        std::complex<double> sum;
        for (size_t n = 0; n < measured.size(); ++n)
            sum += measured[n] *
                   std::polar(1.0, -2.0 * std::numbers::pi * k * frequency * static_cast<double>(n) / rate);
        return 2.0 * std::abs(sum) / static_cast<double>(measured.size());
    };
    SineResponse response;
    double squares = 0.0;
    for (const double y : measured)
        squares += y * y;
    response.rms = std::sqrt(squares / static_cast<double>(measured.size()));
    double harmonics = 0.0;
    for (int k = 2; k <= 6; ++k)
        harmonics += harmonic(k) * harmonic(k);
    // Total harmonic distortion by amplitude. For example, a fundamental of 1.0 with a third
    // harmonic of 0.1 and no other harmonics gives 0.1.
    response.distortion = std::sqrt(harmonics) / harmonic(1);
    return response;
}

// Magnitude in dB of an impulse response at a frequency.
double responseDb(const std::vector<float>& h, double rate, double frequency)
{
    // Evaluates the discrete-time Fourier transform of the impulse response at one frequency. The
    // added 1e-12 keeps the logarithm finite when the sum is zero, which puts a floor at -240 dB.
    std::complex<double> sum;
    for (size_t n = 0; n < h.size(); ++n)
        sum += static_cast<double>(h[n]) *
               std::polar(1.0, -2.0 * std::numbers::pi * frequency * static_cast<double>(n) / rate);
    return 20.0 * std::log10(std::abs(sum) + 1e-12);
}

// Average response in dB over a band, on a logarithmic grid.
double bandDb(const std::vector<float>& h, double rate, double low, double high)
{
    // Samples 24 points that are evenly spaced on a log scale, with both ends included, because
    // i/(points-1) runs from 0 to 1. For 800 to 3500 Hz the ratio is 4.375, so each point is about
    // 1.066 times the one before. The result averages the dB values, not the powers.
    double sum = 0.0;
    constexpr int points = 24;
    for (int i = 0; i < points; ++i)
        sum += responseDb(h, rate, low * std::pow(high / low, i / (points - 1.0)));
    return sum / points;
}

// A decoded WAV file: its rate, its channel count, and the samples of its first channel only.
struct Wave
{
    double rate = 0.0;
    int channels = 0;
    std::vector<float> samples;
};

// The memory stream points at `bytes` without copying it. That is enough here because the reader,
// which owns the stream, is destroyed before this function returns.
Wave readWave(const std::string& bytes)
{
    Wave wave;
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader(
        format.createReaderFor(new juce::MemoryInputStream(bytes.data(), bytes.size(), false), true));
    // Bytes that do not parse as WAV return an empty Wave with rate 0. The caller's rate check
    // then fails instead of crashing.
    if (reader == nullptr)
        return wave;
    wave.rate = reader->sampleRate;
    wave.channels = static_cast<int>(reader->numChannels);
    juce::AudioBuffer<float> buffer(wave.channels, static_cast<int>(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    // Only channel 0 is kept. The channel count is still reported, so a test can require a mono
    // file.
    wave.samples.assign(buffer.getReadPointer(0), buffer.getReadPointer(0) + buffer.getNumSamples());
    return wave;
}

// ---- Embedded resources ---------------------------------------------------------------------------

TEST(EmbeddedResources, LookupByName)
{
    // The size is primed with 99 to show that a lookup by a null or empty name resets it to 0 as
    // well as returning null.
    int size = 99;
    EXPECT_EQ(BinaryData::getNamedResource(nullptr, size), nullptr);
    EXPECT_EQ(size, 0);
    size = 99;
    EXPECT_EQ(BinaryData::getNamedResource("", size), nullptr);
    EXPECT_EQ(size, 0);

    // Resource names are the file names with the dot replaced by an underscore: the page file
    // webui.html is looked up as "webui_html".
    const char* page = BinaryData::getNamedResource("webui_html", size);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(size, BinaryData::webui_htmlSize);
    const auto text = juce::String::fromUTF8(page, size);
    EXPECT_TRUE(text.containsIgnoreCase("<html")) << "the page document";
    // trimEnd lets a trailing newline pass, while the closing tag still proves the page was
    // embedded whole and not cut short.
    EXPECT_TRUE(text.trimEnd().endsWithIgnoreCase("</html>")) << "the whole page document";

    // Every name the resource list publishes must resolve to non-empty data.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const char* data = BinaryData::getNamedResource(BinaryData::namedResourceList[i], size);
        EXPECT_NE(data, nullptr) << BinaryData::namedResourceList[i];
        EXPECT_GT(size, 0) << BinaryData::namedResourceList[i];
    }
}

TEST(EmbeddedResources, HoldEveryFactoryNameEnciphered)
{
    // Tallies payloads by extension, with the dot included, because the true argument keeps it, so
    // the keys are like ".zefx".
    std::map<juce::String, int> counts;
    juce::StringArray names;
    for (const auto& payload : FactoryContent::embeddedPayloads())
    {
        names.add(payload.fileName);
        const auto extension = payload.fileName.fromLastOccurrenceOf(".", true, false);
        ++counts[extension];
        // Every payload except the page must open with the same 8-byte tag. The size is asserted
        // first, so memcmp never reads past the end of a shorter payload.
        if (extension != ".html")
        {
            ASSERT_GE(payload.size, 8);
            EXPECT_EQ(std::memcmp(payload.data, "ZEFX02\0\0", 8), 0) << payload.fileName;
        }
    }
    // 1 page + 154 captures + 3 responses + 6 presets = 164 names, so no payload has any other
    // extension.
    EXPECT_EQ(counts[".html"], 1);
    EXPECT_EQ(counts[".zefx"], 154);
    EXPECT_EQ(counts[".wavx"], 3);
    EXPECT_EQ(counts[".presetx"], 6);
    EXPECT_EQ(names.size(), 164);

    const auto countStarting = [&names](const juce::String& prefix)
    {
        int n = 0;
        for (const auto& name : names)
            n += name.startsWith(prefix) && name.endsWith(".zefx") ? 1 : 0;
        return n;
    };
    // These prefixes do not overlap and add up to 18 + 108 + 9 + 9 + 8 = 152. The two ZefRig
    // captures checked below make up the rest of the 154.
    EXPECT_EQ(countStarting("Brit 800 - G"), 18);
    EXPECT_EQ(countStarting("PDL_"), 108);
    EXPECT_EQ(countStarting("GD9_G"), 9);
    EXPECT_EQ(countStarting("TS9 Drive "), 9);
    EXPECT_EQ(countStarting("JCM800 British - "), 8);
    for (const auto* name : {"ZefRig High Gain.zefx", "ZefRig Clean.zefx", "Brit 800 - G000.zefx",
                             "Brit 800 - G100.zefx", "FacZrRhythm.presetx", "FacZrLead.presetx",
                             "FacZrClean.presetx", "Brit 800 Gainstaged Breakup.presetx", "webui.html"})
        EXPECT_TRUE(names.contains(name)) << name;

    // Every drive pedal has nine captures whose names end in a three-digit gain.
    std::map<juce::String, int> pedals;
    for (const auto& name : names)
        if (name.startsWith("PDL_"))
        {
            // Takes the text between the last " - G" and the dot. For example, a name ending in "
            // - G050.zefx" gives "050".
            const auto gain =
                name.fromLastOccurrenceOf(" - G", false, false).upToFirstOccurrenceOf(".", false, false);
            EXPECT_EQ(gain.length(), 3) << name;
            // Groups captures by the text between "PDL_" and the last " - G", so all nine gain
            // steps of one pedal share a key.
            ++pedals[name.fromFirstOccurrenceOf("PDL_", false, false)
                         .upToLastOccurrenceOf(" - G", false, false)];
        }
    // 12 pedals of 9 captures each account for the 108 "PDL_" captures counted above.
    EXPECT_EQ(pedals.size(), 12u);
    for (const auto& [pedal, count] : pedals)
        EXPECT_EQ(count, 9) << pedal;

    // These tables come from the included headers. Each entry must point at real data, and the
    // sweep must run from knob position 0 to 100.
    for (const auto& entry : driveSweepFactoryCaptures)
    {
        EXPECT_NE(entry.data, nullptr) << entry.fileName;
        EXPECT_GT(entry.size, 0) << entry.fileName;
    }
    EXPECT_EQ(driveSweepFactoryCaptures.front().knobPosition, 0);
    EXPECT_EQ(driveSweepFactoryCaptures.back().knobPosition, 100);
    for (const auto& entry : driveVariantFactoryCaptures)
    {
        EXPECT_NE(entry.data, nullptr) << entry.fileName;
        EXPECT_GT(entry.size, 0) << entry.fileName;
    }
    EXPECT_STREQ(driveVariantFactoryCaptures[3].fileName, "TS9 Drive 2 Tone 7 Level 10.zefx");
}

// ---- Every payload opens with its reader ----------------------------------------------------------

class FactoryPayloadTest : public zef_test::LibraryFixture
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_F(FactoryPayloadTest, EveryCaptureLoadsThroughTheModelHostAndTheModelCore)
{
    // Each capture is checked two ways: through the plug-in's model host, which reads the
    // enciphered file, and through the model core, which is given the plain text directly.
    const auto captures = payloadsEndingWith(".zefx");
    ASSERT_EQ(captures.size(), 154u);
    for (const auto& payload : captures)
    {
        // The host loads by path, so each capture is written as a real file under the fixture's
        // root.
        const auto file = writePayload(rootFile("captures/" + payload.fileName), payload);
        Model::ZefModelProcessor host;
        // The host reports success with an empty message and failure with the message text.
        EXPECT_EQ(host.loadModelFile(file.getFullPathName()), "") << payload.fileName;
        EXPECT_TRUE(host.isLoaded()) << payload.fileName;

        const auto text = plainOf(payload);
        std::unique_ptr<zef::DSP> model;
        EXPECT_NO_THROW(model = zef::load_model_json(nlohmann::json::parse(text))) << payload.fileName;
        // Small designed models, not recordings.
        EXPECT_LT(text.size(), 2048u) << payload.fileName;
        const auto gearType = nlohmann::json::parse(text)["metadata"]["gear_type"].get<std::string>();
        // The expected gear type follows the name. The Brit 800 captures and the JCM800 captures
        // without " DI" are amplifier plus cabinet. The PDL_, GD9 and TS9 captures are pedals.
        // Everything else, such as the ZefRig captures and the JCM800 DI captures, is amplifier
        // only.
        if (payload.fileName.startsWith("Brit 800") ||
            (payload.fileName.startsWith("JCM800") && !payload.fileName.contains(" DI")))
            EXPECT_EQ(gearType, "amp_cab") << payload.fileName;
        else if (payload.fileName.startsWith("PDL_") || payload.fileName.startsWith("GD9") ||
                 payload.fileName.startsWith("TS9"))
            EXPECT_EQ(gearType, "pedal") << payload.fileName;
        else
            EXPECT_EQ(gearType, "amp") << payload.fileName;
    }
}

TEST_F(FactoryPayloadTest, ImpulseResponsesAreCabinetWavesAtThreeRates)
{
    // Responses are kept by rate so the shapes of the three versions can be compared after the
    // loop.
    std::map<int, std::vector<float>> byRate;
    for (const auto& [name, rate] :
         {std::pair{"ZefRig_44100.wavx", 44100}, {"ZefRig_48000.wavx", 48000}, {"ZefRig_96000.wavx", 96000}})
    {
        const auto payload = FactoryContent::findPayload(name);
        ASSERT_NE(payload.data, nullptr) << name;
        const auto wave = readWave(plainOf(payload));
        EXPECT_EQ(wave.rate, rate) << name;
        EXPECT_EQ(wave.channels, 1) << name;
        // The response must be longer than 50 ms, for example more than 2400 samples at 48 kHz.
        EXPECT_GT(wave.samples.size(), static_cast<size_t>(rate / 20)) << name;
        byRate[rate] = wave.samples;

        // The cabinet loader takes it (through the content reader) like any response.
        const auto file = writePayload(rootFile("cabs/ZefRig.wavx"), payload);
        // All three rates are written to the same path in turn. Each write replaces the previous
        // one, and each gets a fresh loader.
        CabIrLoader loader;
        loader.readImpulseResponse(file);
        EXPECT_TRUE(loader.isLoaded()) << name;
    }

    // A guitar cabinet: a strong midrange, little deep bass, and a steep fall above the speaker's
    // range; the three versions describe the same response.
    for (const auto& [rate, h] : byRate)
    {
        // Each check is taken relative to that version's own midrange average, so an overall level
        // difference between the rates cancels out. The 48 kHz version compared with itself always
        // gives a difference of zero.
        const double mid = bandDb(h, rate, 800.0, 3500.0);
        EXPECT_GT(mid - bandDb(h, rate, 10000.0, 16000.0), 15.0) << rate;
        EXPECT_GT(mid - responseDb(h, rate, 30.0), 8.0) << rate;
        for (const double f : {150.0, 500.0, 1000.0, 2500.0})
            EXPECT_NEAR(responseDb(h, rate, f) - bandDb(h, rate, 800.0, 3500.0),
                        responseDb(byRate[48000], 48000.0, f) - bandDb(byRate[48000], 48000.0, 800.0, 3500.0),
                        1.5)
                << rate << " Hz version at " << f << " Hz";
    }
}

TEST_F(FactoryPayloadTest, PresetsReadAndNameFactoryFiles)
{
    const auto presets = payloadsEndingWith(".presetx");
    ASSERT_EQ(presets.size(), 6u);
    // Cabinets and captures are installed first because the presets point at factory files, and
    // the model path each preset loads must exist on disk.
    FactoryContent::installFactoryCabs(Library::factoryFolder());
    FactoryContent::installFactoryContent(Library::factoryFolder(), Library::userFolder());
    for (const auto& payload : presets)
    {
        const auto file = writePayload(rootFile("presets/" + payload.fileName), payload);
        LayoutProcessor processor;
        Library::PresetStore store;
        const auto loaded = store.loadPresetFile(file, processor.apvts);
        ASSERT_TRUE(loaded.ok) << payload.fileName;
        EXPECT_FALSE(loaded.presetName.isEmpty());
        EXPECT_TRUE(juce::File(loaded.modelPath).existsAsFile())
            << payload.fileName << ": " << loaded.modelPath;
        // A preset may leave its cabinet unset. When it does name one, the file must exist.
        EXPECT_TRUE(loaded.cabPath.isEmpty() || juce::File(loaded.cabPath).existsAsFile())
            << payload.fileName;
    }

    // The first-run preset: the Brit 800 sweep at 47 % with its own cabinet, the cabinet slot off.
    const auto file = writePayload(rootFile("presets/first.presetx"),
                                   FactoryContent::findPayload("Brit 800 Gainstaged Breakup.presetx"));
    LayoutProcessor processor;
    Library::PresetStore store;
    const auto loaded = store.loadPresetFile(file, processor.apvts);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.presetName, "Brit 800 Gainstaged Breakup");
    // Checks that the preset marks its model as full range, that it points at the 47 % step of the
    // installed sweep, and that the dedicated cabinet slot is bypassed.
    EXPECT_EQ(loaded.modelFullRange, 1);
    EXPECT_EQ(juce::File(loaded.modelPath),
              Library::factoryFolder().getChildFile("Amps/Brit 800 - G047.zefx"));
    EXPECT_FLOAT_EQ(processor.realValue("dyn_gain"), 47.0f);
    EXPECT_FLOAT_EQ(processor.realValue("cab_bypass"), 1.0f);
}

TEST_F(FactoryPayloadTest, AlteredPayloadsAreRefused)
{
    const auto capture = FactoryContent::findPayload("ZefRig Clean.zefx");
    const auto response = FactoryContent::findPayload("ZefRig_48000.wavx");
    const auto preset = FactoryContent::findPayload("FacZrLead.presetx");

    // One flipped bit anywhere (tag, nonce, body, authenticator), a cut tail, a file too short.
    const auto spoil = [](const Payload& payload, int mode)
    {
        // The MemoryBlock copies the payload, so spoiling it leaves the embedded data untouched
        // for the next mode.
        juce::MemoryBlock bytes(payload.data, static_cast<size_t>(payload.size));
        auto* data = static_cast<unsigned char*>(bytes.getData());
        // The modes change these bytes: mode 0 changes byte 3, inside the 8-byte leading tag; mode
        // 1 changes byte 10, just past the tag; mode 2 changes the middle byte; mode 3 changes the
        // last byte; mode 4 drops the last byte; mode 5 keeps only the first 20 bytes.
        switch (mode)
        {
        case 0:
            data[3] ^= 0x01;
            break;
        case 1:
            data[10] ^= 0x80;
            break;
        case 2:
            data[bytes.getSize() / 2] ^= 0x04;
            break;
        case 3:
            data[bytes.getSize() - 1] ^= 0x01;
            break;
        case 4:
            bytes.setSize(bytes.getSize() - 1);
            break;
        default:
            // setSize keeps the existing leading bytes, so this leaves a 20-byte prefix of the
            // real file.
            bytes.setSize(20);
            break;
        }
        return bytes;
    };
    // Each spoiled form is tried on all three kinds of content. The same three file names are
    // rewritten every round, with a fresh host, loader and store each time.
    for (int mode = 0; mode < 6; ++mode)
    {
        const auto captureFile = rootFile("bad/capture.zefx");
        captureFile.getParentDirectory().createDirectory();
        const auto badCapture = spoil(capture, mode);
        ASSERT_TRUE(captureFile.replaceWithData(badCapture.getData(), badCapture.getSize()));
        Model::ZefModelProcessor host;
        EXPECT_EQ(host.loadModelFile(captureFile.getFullPathName()), "Failed to decrypt factory capture.")
            << mode;
        EXPECT_FALSE(host.isLoaded());

        const auto responseFile = rootFile("bad/response.wavx");
        const auto badResponse = spoil(response, mode);
        ASSERT_TRUE(responseFile.replaceWithData(badResponse.getData(), badResponse.getSize()));
        CabIrLoader loader;
        loader.readImpulseResponse(responseFile);
        EXPECT_FALSE(loader.isLoaded()) << mode;

        const auto presetFile = rootFile("bad/preset.presetx");
        const auto badPreset = spoil(preset, mode);
        ASSERT_TRUE(presetFile.replaceWithData(badPreset.getData(), badPreset.getSize()));
        // A spoiled preset reads as empty text, and a full load of it reports failure.
        EXPECT_TRUE(Library::readPresetText(presetFile).isEmpty()) << mode;
        LayoutProcessor processor;
        Library::PresetStore store;
        EXPECT_FALSE(store.loadPresetFile(presetFile, processor.apvts).ok) << mode;
    }

    // A plain model renamed to the enciphered extension is not factory content either.
    const auto plainFile = rootFile("bad/plain.zefx");
    // The capture's own decoded JSON, saved under the enciphered extension, is still refused,
    // because it does not pass the reader.
    ASSERT_TRUE(plainFile.replaceWithText(juce::String(plainOf(capture))));
    Model::ZefModelProcessor host;
    EXPECT_EQ(host.loadModelFile(plainFile.getFullPathName()), "Failed to decrypt factory capture.");
}

// ---- The captures behave as gain stages ---------------------------------------------------------------

TEST(FactoryCaptures, GainRisesAlongEverySweep)
{
    // Sweep name -> (gain, capture), from the file names alone.
    std::map<juce::String, std::map<int, Payload>> sweeps;
    // GD9 captures are keyed "GD9" with the number after "GD9_G". The others are keyed by the text
    // before the last " - G", with the number after it; getIntValue reads the leading digits. For
    // example, "Brit 800 - G047.zefx" becomes sweep "Brit 800", gain 47. The inner map is sorted
    // by gain, so each sweep is walked from low to high.
    for (const auto& payload : FactoryContent::embeddedPayloads())
    {
        const auto& name = payload.fileName;
        if (!name.endsWith(".zefx"))
            continue;
        if (name.startsWith("GD9_G"))
            sweeps["GD9"][name.fromFirstOccurrenceOf("GD9_G", false, false).getIntValue()] = payload;
        else if (name.contains(" - G"))
            sweeps[name.upToLastOccurrenceOf(" - G", false, false)]
                  [name.fromLastOccurrenceOf(" - G", false, false).getIntValue()] = payload;
    }
    ASSERT_EQ(sweeps.size(), 14u); // 12 pedals, the amplifier, the built-in drive

    for (const auto& [sweep, members] : sweeps)
    {
        // Each sweep is played at a quiet input level and at a louder one.
        for (const double amplitude : {0.05, 0.3})
        {
            double previousRms = 0.0;
            int previousGain = -1;
            std::vector<double> distortion;
            for (const auto& [gain, payload] : members)
            {
                auto model = zef::load_model_json(nlohmann::json::parse(plainOf(payload)));
                const auto response = playSine(*model, 400.0, amplitude);
                // Each step must be at least 1 % louder than the step below it. The lowest step is
                // compared with zero, so it only needs some output.
                EXPECT_GT(response.rms, previousRms * 1.01)
                    << sweep << ": level from G" << previousGain << " to G" << gain << " at amplitude "
                    << amplitude;
                previousRms = response.rms;
                previousGain = gain;
                distortion.push_back(response.distortion);
            }
            // Turning the gain up drives the stages into saturation.
            EXPECT_GT(distortion.back(), distortion.front() * 2.0) << sweep << " at amplitude " << amplitude;
        }
    }
}

TEST(FactoryCaptures, ACleanSettingIsNearlyLinearAndAHighGainOneSaturates)
{
    // Loads a fresh model from the named capture's decoded text for each measurement.
    const auto measure = [](const char* name, double amplitude)
    {
        auto model = zef::load_model_json(nlohmann::json::parse(plainOf(FactoryContent::findPayload(name))));
        return playSine(*model, 400.0, amplitude);
    };
    // The clean capture must stay under 2 % distortion at a quiet level, and the high-gain capture
    // must exceed 20 % at the same level.
    EXPECT_LT(measure("ZefRig Clean.zefx", 0.05).distortion, 0.02);
    EXPECT_GT(measure("ZefRig High Gain.zefx", 0.05).distortion, 0.2);
    // Saturation: a tenfold louder input gives far less than tenfold output.
    EXPECT_LT(measure("ZefRig High Gain.zefx", 0.5).rms, 2.0 * measure("ZefRig High Gain.zefx", 0.05).rms);
}

// ---- Install into the factory folder ------------------------------------------------------------------

class FactoryInstallTest : public zef_test::LibraryFixture
{
protected:
    // Mirrors a start-up: clear the factory cache, install the cabinets, then install the rest.
    // The user folder is passed so that the user's own copies can hold back factory files.
    void install()
    {
        FactoryContent::cleanFactoryCache(factory());
        FactoryContent::installFactoryCabs(factory());
        FactoryContent::installFactoryContent(factory(), Library::userFolder());
    }

    [[nodiscard]] static juce::File factory() { return Library::factoryFolder(); }

    // Path (relative to the factory folder) -> size and modification time of every file.
    [[nodiscard]] std::map<juce::String, std::pair<juce::int64, juce::int64>> snapshot() const
    {
        std::map<juce::String, std::pair<juce::int64, juce::int64>> files;
        for (const auto& file : factory().findChildFiles(juce::File::findFiles, true))
            files[file.getRelativePathFrom(factory())] = {file.getSize(),
                                                          file.getLastModificationTime().toMilliseconds()};
        return files;
    }

    // Moving every file two days into the past means any rewrite by a later install shows up as a
    // newer time.
    static void backdateEverything()
    {
        const auto past = juce::Time::getCurrentTime() - juce::RelativeTime::days(2);
        for (const auto& file : factory().findChildFiles(juce::File::findFiles, true))
            file.setLastModificationTime(past);
    }

    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_F(FactoryInstallTest, AFreshRootGetsTheWholeLayoutAndASecondStartWritesNothing)
{
    install();
    const auto files = snapshot();

    // The 48 kHz response is stored as Cabs/ZefRig.wavx itself; only the other two rates go under
    // _rates.
    juce::StringArray expected{"Cabs/ZefRig.wavx",
                               "Cabs/_rates/44100/ZefRig.wavx",
                               "Cabs/_rates/96000/ZefRig.wavx",
                               "Cabs/ZefRig.meta.json",
                               "Amps/ZefRig High Gain.zefx",
                               "Amps/ZefRig Clean.zefx",
                               "Presets/Rhythm ZefRig.presetx",
                               "Presets/Lead ZefRig.presetx",
                               "Presets/Clean ZefRig.presetx",
                               "Presets/Brit 800 Gainstaged Breakup.presetx",
                               "Presets/Brit 800 Cranked.presetx",
                               "Presets/JCM800 British Crunch.presetx"};
    // Only the Brit 800 and JCM800 captures are installed as amplifiers, each with a sidecar.
    // Together with the size check below, this means the pedal captures are not written to the
    // factory folder.
    for (const auto& payload : FactoryContent::embeddedPayloads())
        if (payload.fileName.startsWith("Brit 800 - G") || payload.fileName.startsWith("JCM800 British - "))
        {
            expected.add("Amps/" + payload.fileName);
            expected.add("Amps/" + payload.fileName.upToLastOccurrenceOf(".", false, false) + ".meta.json");
        }
    for (const auto& path : expected)
        EXPECT_EQ(files.count(path), 1u) << path;
    EXPECT_EQ(files.size(), static_cast<size_t>(expected.size())) << "nothing else";

    // Payloads are stored byte for byte.
    juce::MemoryBlock stored;
    // The stored response is the embedded payload exactly, still enciphered.
    ASSERT_TRUE(factory().getChildFile("Cabs/_rates/96000/ZefRig.wavx").loadFileAsData(stored));
    const auto payload = FactoryContent::findPayload("ZefRig_96000.wavx");
    EXPECT_TRUE(stored.matches(payload.data, static_cast<size_t>(payload.size)));

    // Sidecars, one line each, keys in order.
    EXPECT_EQ(factory().getChildFile("Cabs/ZefRig.meta.json").loadFileAsString(),
              R"({"name": "ZefRig", "type": "cab", "category": "Factory", "source": "factory"})");
    // The sweep sidecar takes its gain percentage from the file name's G047 and names its group.
    // The JCM800 sidecars differ by model type: the DI capture is AmpOnly in the Amp category, and
    // the other is FullRange in Amp+Cab.
    EXPECT_EQ(
        factory().getChildFile("Amps/Brit 800 - G047.meta.json").loadFileAsString(),
        R"({"name": "Brit 800 - G047", "type": "amp", "modelType": "FullRange", "category": "Amp+Cab", )"
        R"("source": "factory", "gainPct": 47, "gainGroup": "Brit 800"})");
    EXPECT_EQ(
        factory().getChildFile("Amps/JCM800 British - Crunch DI.meta.json").loadFileAsString(),
        R"({"name": "JCM800 British - Crunch DI", "type": "amp", "modelType": "AmpOnly", "category": "Amp", )"
        R"("source": "factory", "tags": ["Brit", "Crunch"]})");
    EXPECT_EQ(
        factory().getChildFile("Amps/JCM800 British - Crunch.meta.json").loadFileAsString(),
        R"({"name": "JCM800 British - Crunch", "type": "amp", "modelType": "FullRange", "category": "Amp+Cab", )"
        R"("source": "factory", "tags": ["Brit", "Crunch"]})");

    // A second install over unchanged, backdated files must leave every size and modification time
    // as it was.
    backdateEverything();
    const auto before = snapshot();
    install();
    EXPECT_EQ(snapshot(), before);
}

TEST_F(FactoryInstallTest, ChangedOrStaleFilesAreBroughtInLine)
{
    install();
    const auto response = factory().getChildFile("Cabs/ZefRig.wavx");
    const auto capture = factory().getChildFile("Amps/Brit 800 - G100.zefx");
    const auto presetFile = factory().getChildFile("Presets/Lead ZefRig.presetx");

    // Wrong size, and same size with other content: both rewritten.
    ASSERT_TRUE(response.replaceWithText("short"));
    // Flipping one bit at byte 40 keeps the size the same, so the install has to compare content,
    // not just length, to notice the change.
    juce::MemoryBlock bytes;
    ASSERT_TRUE(capture.loadFileAsData(bytes));
    static_cast<char*>(bytes.getData())[40] ^= 0x10;
    ASSERT_TRUE(capture.replaceWithData(bytes.getData(), bytes.getSize()));
    // A hand-edited sweep sidecar is rewritten; the response's sidecar is the player's.
    writeText(factory().getChildFile("Amps/Brit 800 - G000.meta.json"), R"({"name": "Mine"})");
    // The cabinet's sidecar is edited here and is expected to survive the next install; the sweep
    // sidecar edited above is not.
    writeText(factory().getChildFile("Cabs/ZefRig.meta.json"), R"({"name": "My Cab"})");
    // Stale content: plain forms anywhere, an old preset, an unknown capture, an old cabinet folder.
    writeText(factory().getChildFile("Amps/Old Amp.zef"), "{}");
    // The stale files cover: a plain-format file in a subfolder of Cabs, a plain preset, a preset
    // and a capture with no matching payload, and a whole old cabinet folder.
    writeText(factory().getChildFile("Cabs/Sub/Old.wav"), "RIFF");
    writeText(factory().getChildFile("Presets/Old.preset.json"), "{}");
    writeText(factory().getChildFile("Presets/Retired.presetx"), "x");
    writeText(factory().getChildFile("Amps/Retired.zefx"), "x");
    writeText(factory().getChildFile("Cabs/Speakers Blended/a.wavx"), "x");

    // The second install runs over the altered tree; the checks below show what it restored, kept
    // and removed.
    install();
    const auto storedEquals = [](const juce::File& file, const char* resource)
    {
        juce::MemoryBlock stored;
        const auto payload = FactoryContent::findPayload(resource);
        return file.loadFileAsData(stored) && stored.matches(payload.data, static_cast<size_t>(payload.size));
    };
    EXPECT_TRUE(storedEquals(response, "ZefRig_48000.wavx"));
    EXPECT_TRUE(storedEquals(capture, "Brit 800 - G100.zefx"));
    EXPECT_TRUE(storedEquals(presetFile, "FacZrLead.presetx"));
    // The hand-edited sweep sidecar is rewritten, so it carries the gain group again.
    EXPECT_TRUE(factory()
                    .getChildFile("Amps/Brit 800 - G000.meta.json")
                    .loadFileAsString()
                    .contains("\"gainGroup\""));
    EXPECT_EQ(factory().getChildFile("Cabs/ZefRig.meta.json").loadFileAsString(), R"({"name": "My Cab"})");
    // The old cabinet folder has to be gone as a whole, not only emptied.
    for (const auto* stale : {"Amps/Old Amp.zef", "Cabs/Sub/Old.wav", "Presets/Old.preset.json",
                              "Presets/Retired.presetx", "Amps/Retired.zefx", "Cabs/Speakers Blended"})
        EXPECT_FALSE(factory().getChildFile(stale).exists()) << stale;
}

TEST_F(FactoryInstallTest, TheUsersOwnCopiesKeepFactoryFilesFromBeingWritten)
{
    const auto user = Library::userFolder();
    // A user preset with the same base name blocks the factory preset, in either the .presetx or
    // the .preset.json form. A user .zef capture with the same base name anywhere under Amps, even
    // several folders deep, blocks the factory capture and its sidecar.
    writeText(user.getChildFile("Presets/Lead ZefRig.presetx"), "mine");
    writeText(user.getChildFile("Presets/Clean ZefRig.preset.json"), "{}");
    writeText(user.getChildFile("Amps/ZefRig Clean.zef"), "{}");
    writeText(user.getChildFile("Amps/Brit/Deep/JCM800 British - Lead.zef"), "{}");
    install();
    EXPECT_FALSE(factory().getChildFile("Presets/Lead ZefRig.presetx").exists());
    EXPECT_FALSE(factory().getChildFile("Presets/Clean ZefRig.presetx").exists());
    EXPECT_TRUE(factory().getChildFile("Presets/Rhythm ZefRig.presetx").exists());
    EXPECT_FALSE(factory().getChildFile("Amps/ZefRig Clean.zefx").exists());
    EXPECT_TRUE(factory().getChildFile("Amps/ZefRig High Gain.zefx").exists());
    EXPECT_FALSE(factory().getChildFile("Amps/JCM800 British - Lead.zefx").exists());
    EXPECT_FALSE(factory().getChildFile("Amps/JCM800 British - Lead.meta.json").exists());
    // The DI capture has a different name from the blocked Lead capture, so it is still installed.
    EXPECT_TRUE(factory().getChildFile("Amps/JCM800 British - Lead DI.zefx").exists());
}

// ---- Removal of user files -------------------------------------------------------------------------

class LibraryRemovalTest : public zef_test::LibraryFixture
{
protected:
    // Returns an empty string when the file was moved aside, and otherwise the reason it was kept.
    // Passing force skips the check for presets that use the file.
    juce::String remove(const juce::File& file, bool force = false)
    {
        return FactoryContent::removeLibraryFile(file, force, Library::appDataFolder(),
                                                 Library::userFolder());
    }
};

TEST_F(LibraryRemovalTest, RefusesMissingFactoryAndPackFiles)
{
    // A missing file is reported before anything else. Files under Factory or Packs are refused
    // and left in place.
    EXPECT_EQ(remove(rootFile("User/Amps/none.zef")), "file not found");
    EXPECT_EQ(remove(writeText("Factory/Amps/x.zefx", "x")), "factory content cannot be removed");
    EXPECT_EQ(remove(writeText("Packs/p/Amps/x.zef", "x")), "factory content cannot be removed");
    EXPECT_TRUE(rootFile("Factory/Amps/x.zefx").existsAsFile());
}

TEST_F(LibraryRemovalTest, ACaptureInUseByAPresetStaysUnlessForced)
{
    // The preset's second model slot matches even though its path uses backslashes. The other
    // preset names a different capture, so the reported user is "Dual Lead".
    const auto capture = writeText("User/Amps/Lead.zef", "{}");
    writeText("User/Presets/Other.preset.json",
              R"({"presetName":"Other","model":{"path":"User/Amps/Else.zef"}})");
    writeText("User/Presets/Dual.preset.json",
              R"({"presetName":"Dual Lead","model":{"path":""},"model2":{"path":"User\\Amps\\Lead.zef"}})");
    EXPECT_EQ(remove(capture), "in use by preset \"Dual Lead\"");
    EXPECT_TRUE(capture.existsAsFile());

    // Presets in the player's folders count at any depth; those the library does not list ("_" or
    // "." in the path) do not.
    const auto deepUse = writeText("User/Amps/Deep.zef", "{}");
    // A preset nested two folders deep names the capture in its "pedal" slot, and that still
    // counts as a use.
    writeText("User/Presets/Gig/Set 2/Deep.preset.json",
              R"({"presetName":"Deep","pedal":{"path":"User/Amps/Deep.zef"}})");
    EXPECT_EQ(remove(deepUse), "in use by preset \"Deep\"");
    const auto setAside = writeText("User/Amps/Aside.zef", "{}");
    // All three presets name the capture, but each sits under a path part starting with "_" or
    // ".". None of them counts, so the removal goes ahead.
    for (const auto* preset :
         {"User/Presets/_old/Aside.preset.json", "User/Presets/Gig/.trash/Aside.preset.json",
          "User/Presets/_Aside.preset.json"})
        writeText(preset, R"({"presetName":"Aside","model":{"path":"User/Amps/Aside.zef"}})");
    EXPECT_EQ(remove(setAside), "");

    // Named by an absolute path, and without a preset name: the file name stands in.
    const auto response = writeText("User/Cabs/Room.wav", "RIFF");
    // The cabinet slot holds an absolute path and the preset has no name, so the message names the
    // preset file instead.
    writeText("User/Presets/Nameless.preset.json",
              R"({"cab":{"path":")" + response.getFullPathName() + R"("}})");
    EXPECT_EQ(remove(response), "in use by preset \"Nameless.preset.json\"");

    // A forced removal moves the file into _removed, under a folder of the same type as its
    // source, rather than deleting it.
    EXPECT_EQ(remove(capture, true), "");
    EXPECT_FALSE(capture.exists());
    EXPECT_TRUE(rootFile("_removed/Amps/Lead.zef").existsAsFile());
    EXPECT_EQ(remove(response, true), "");
    EXPECT_TRUE(rootFile("_removed/Cabs/Room.wav").existsAsFile());
}

TEST_F(LibraryRemovalTest, ATakenNameGetsANumberAndTheSidecarsMoveAlong)
{
    writeText("_removed/Amps/Crunch.zef", "earlier");
    writeText("_removed/Amps/Crunch.meta.json", "earlier sidecar");
    // The capture sits in Amps/Sub, but it lands directly in _removed/Amps. Its name is taken
    // there, so it becomes Crunch(2).zef. The pack sidecar has no clash and keeps its own name.
    const auto capture = writeText("User/Amps/Sub/Crunch.zef", "now");
    writeText("User/Amps/Sub/Crunch.meta.json", "now sidecar");
    writeText("User/Amps/Sub/Crunch.t3kpack.json", "pack");

    EXPECT_EQ(remove(capture), "");
    EXPECT_EQ(rootFile("_removed/Amps/Crunch(2).zef").loadFileAsString(), "now");
    EXPECT_EQ(rootFile("_removed/Amps/Crunch.zef").loadFileAsString(), "earlier");
    EXPECT_EQ(rootFile("_removed/Amps/Crunch.t3kpack.json").loadFileAsString(), "pack");
    // The earlier removal's sidecar is kept; the new one moves beside it under a free name.
    EXPECT_EQ(rootFile("_removed/Amps/Crunch.meta.json").loadFileAsString(), "earlier sidecar");
    EXPECT_FALSE(rootFile("User/Amps/Sub/Crunch.meta.json").exists());
    EXPECT_FALSE(rootFile("User/Amps/Sub/Crunch.t3kpack.json").exists());
}
} // namespace
