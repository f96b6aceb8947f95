// Writes the seed corpus of one fuzz target into a folder, with our own writers:
//   zef_fuzz_seeds <target> <folder>
// The inputs are what the readers normally see, so the fuzzer starts from every branch that
// accepts a file and mutates from there.
#include "editor/events/page_events.h"
#include "engine/factory_payload.h"
#include "library/library_folders.h"
#include "library/preset_store.h"
#include "processor/plugin_processor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace
{
using nlohmann::json;

// Writes the bytes as the named file in the folder, replacing any file of that name; whether the
// write succeeded is not checked.
void write(const juce::File& folder, const juce::String& name, const void* data, std::size_t size)
{
    (void)folder.getChildFile(name).replaceWithData(data, size);
}

void writeText(const juce::File& folder, const juce::String& name, const std::string& text)
{
    write(folder, name, text.data(), text.size());
}

// Builds a model document in the shape the fuzz support's models use: version 0.7.0, a rate of
// 48000, and metadata giving a loudness of -18.5 and the gear type amp.
json modelDocument(const std::string& architecture, const json& config, const json& weights)
{
    return {{"version", "0.7.0"},   {"architecture", architecture},
            {"config", config},     {"weights", weights},
            {"sample_rate", 48000}, {"metadata", {{"loudness", -18.5}, {"gear_type", "amp"}}}};
}

// Reads a JSON fixture from ZEF_TEST_DATA_DIR; json::parse throws on text it cannot parse, and
// nothing here catches it, so a broken fixture ends the program.
json readFixture(const char* name)
{
    const auto file = juce::File(ZEF_TEST_DATA_DIR).getChildFile(name);
    return json::parse(file.loadFileAsString().toStdString());
}

void modelSeeds(const juce::File& folder)
{
    // Three taps and a bias, so four weights. This matches the other Linear documents here, whose
    // weight counts follow receptive_field plus one when bias is set.
    const json linear =
        modelDocument("Linear", {{"receptive_field", 3}, {"bias", true}}, {0.5, -0.25, 0.125, 0.01});
    writeText(folder, "linear.zef", linear.dump());
    // One counter runs across both fixtures, so no two names collide: the first fixture's cases
    // become torch_convnet-0.zef, torch_convnet-1.zef, and so on, and the second fixture's
    // numbering carries on from there.
    int index = 0;
    for (const char* fixture : {"torch_convnet.json", "torch_lstm.json"})
    {
        const auto cases = readFixture(fixture)["cases"]; // a copy: the parsed document is a temporary
        // Each case's config and weights go into a fresh document, with the architecture LSTM for
        // the LSTM fixture and ConvNet for the other.
        for (const auto& c : cases)
            writeText(folder,
                      juce::String(fixture).upToFirstOccurrenceOf(".", false, false) + "-" +
                          juce::String(index++) + ".zef",
                      modelDocument(std::string(fixture) == "torch_lstm.json" ? "LSTM" : "ConvNet",
                                    c["config"], c["weights"])
                          .dump());
    }
    // This fixture already holds a whole document under "document", so it is written unchanged.
    writeText(folder, "wavenet.zef", readFixture("torch_wavenet.json")["document"].dump());
    // Two submodels, each pairing a max_value with the same Linear document. They go into a
    // container of version 0.5.4 whose own weights are an empty array.
    json list =
        json::array({{{"max_value", 0.5}, {"model", linear}}, {{"max_value", 1.0}, {"model", linear}}});
    writeText(folder, "container.zef",
              json{{"version", "0.5.4"},
                   {"architecture", "SlimmableContainer"},
                   {"config", {{"submodels", list}}},
                   {"weights", json::array()}}
                  .dump());
}

// The first byte sets the chunk as 1 + byte % 64, so 0x07 cuts run.txt into chunks of 8 bytes. The
// lines end in \n, \r and \r\n to reach each way the splitter can end a line.
void trainerOutputSeeds(const juce::File& folder)
{
    // The first byte is the chunk size the target reads with.
    writeText(folder, "run.txt",
              std::string("\x07") + "Loading data\nEpoch 0/99 loss 0.1 ESR 0.25\rEpoch 1/99 ESR 0.2\r\n"
                                    "Validation ESR: 0.0123 (best)\nDone. Exported: /tmp/User/Amps/x.zef\n");
    // A chunk of 2 bytes, bytes that are not valid UTF-8, an epoch beyond its total, a nan ESR,
    // and a last line with no line end, which only the splitter's finish call delivers.
    writeText(folder, "odd.txt", std::string("\x01") + "Epoch 0/0\n\xff\xfe bad\nEpoch 3/2 ESR nan\nlast");
}

// The same two-weight Linear model the fuzz support writes for its warm-up and its baseline amp.
juce::File linearModelFile(const juce::File& folder, const juce::String& name)
{
    const auto file = folder.getChildFile(name);
    (void)file.replaceWithText(
        modelDocument("Linear", {{"receptive_field", 2}, {"bias", false}}, {0.7, 0.2}).dump());
    return file;
}

// A WAV of a decaying click, in the given format.
juce::MemoryBlock wavBytes(int channels, double rate, int bits, int length)
{
    // Each channel gets the same decaying click: sample i is exp(-i/40) times 0.8 on even i and
    // -0.5 on odd i, so sample 40 is about 0.29.
    juce::AudioBuffer<float> response(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            response.setSample(c, i, std::exp(-static_cast<float>(i) / 40.0f) * (i % 2 == 0 ? 0.8f : -0.5f));
    juce::MemoryBlock bytes;
    {
        // The writer takes over the stream only once it has been created. When creation fails, the
        // stream is still ours and is deleted below.
        auto* stream = new juce::MemoryOutputStream(bytes, false);
        juce::WavAudioFormat wav;
        // The inner scope destroys the writer before the bytes are returned, so everything it
        // writes on destruction is already in the block.
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream, rate, static_cast<unsigned int>(channels), bits, {}, 0));
        if (writer == nullptr)
        {
            delete stream;
            // An empty block stands for a format the WAV writer refused.
            return {};
        }
        (void)writer->writeFromAudioSampleBuffer(response, 0, length);
    }
    return bytes;
}

// Mono, 48 kHz, 24-bit and 300 samples: the same format and length as the fuzz support's baseline
// cab.
juce::File wavFile(const juce::File& folder, const juce::String& name)
{
    const auto file = folder.getChildFile(name);
    const auto bytes = wavBytes(1, 48000.0, 24, 300);
    (void)file.replaceWithData(bytes.getData(), bytes.getSize());
    return file;
}

void writeBlock(const juce::File& folder, const juce::String& name, const juce::MemoryBlock& bytes)
{
    write(folder, name, bytes.getData(), bytes.getSize());
}

// A processor playing a small rig of library files (which bundles carry), for states and presets.
struct RigFixture
{
    juce::File amp;
    juce::File cab;
    // Declared after the files, so it is built before the constructor body and destroyed before
    // the File members. The rig's files stay on disk afterwards, since nothing here deletes them.
    ZefPluginProcessor processor;

    // Writes an amp and a cab below the user folder's Amps and Cabs, then loads them and sets a
    // pedal order, so that states, presets and bundles taken from the processor name real library
    // files.
    RigFixture()
    {
        const auto amps = Library::userFolder().getChildFile("Amps");
        const auto cabs = Library::userFolder().getChildFile("Cabs");
        (void)amps.createDirectory();
        (void)cabs.createDirectory();
        amp = linearModelFile(amps, "amp.zef");
        cab = wavFile(cabs, "cab.wav");
        processor.loadAmp(amp.getFullPathName());
        processor.loadCab(cab.getFullPathName());
        processor.setPedalChainOrder("ts9,zef,boost");
    }
};

void pluginStateSeeds(const juce::File& folder)
{
    RigFixture rig;
    juce::MemoryBlock state;
    // The state of the rig as loaded, then the same after swapAB, so the two seeds differ in what
    // the A/B swap changes.
    rig.processor.getStateInformation(state);
    writeBlock(folder, "rig.xml", state);
    rig.processor.swapAB();
    rig.processor.getStateInformation(state);
    writeBlock(folder, "swapped.xml", state);
}

// Saves the rig's parameters, amp and cab as "Seed Preset", with the same arguments the fuzz
// support uses for its baseline preset, and returns the file that was saved.
juce::File savedPreset(RigFixture& rig)
{
    Library::PresetStore store;
    return store.savePresetFile("Seed Preset", rig.processor.parameterState.apvts, rig.amp.getFullPathName(),
                                rig.cab.getFullPathName(), false, {}, {}, {});
}

void presetSeeds(const juce::File& folder)
{
    RigFixture rig;
    (void)savedPreset(rig).copyFileTo(folder.getChildFile("seed.preset.json"));
}

// The exported bundle covers the bundle path, and the plain preset JSON covers an input that is
// not a bundle.
void bundleSeeds(const juce::File& folder)
{
    RigFixture rig;
    Library::PresetStore store;
    const auto preset = savedPreset(rig);
    (void)store.exportBundle(preset, folder.getChildFile("seed.zefpreset"));
    (void)preset.copyFileTo(folder.getChildFile("plain.json"));
}

// Three formats, to reach different branches of the reader: mono 24-bit at 48 kHz, stereo 16-bit
// at 44.1 kHz, and mono 32-bit at 96 kHz.
void impulseResponseSeeds(const juce::File& folder)
{
    writeBlock(folder, "mono24.wav", wavBytes(1, 48000.0, 24, 400));
    writeBlock(folder, "stereo16.wav", wavBytes(2, 44100.0, 16, 300));
    writeBlock(folder, "float32.wav", wavBytes(1, 96000.0, 32, 500));
}

// The same model text, once sealed and once as plain text, so the reader sees both a payload that
// opens and one that does not.
void factoryPayloadSeeds(const juce::File& folder)
{
    const std::string text = modelDocument("Linear", {{"receptive_field", 1}, {"bias", false}}, {1.0}).dump();
    const auto sealed = FactoryPayload::seal(
        std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    write(folder, "capture.zefx", sealed.data(), sealed.size());
    writeText(folder, "plain.txt", text);
}

// A file of the rig as the fuzzed program sees it: the page targets rebuild the same user library
// below their own HOME, which is ZEF_FUZZ_HOME when that differs from the HOME the seeds are
// written in (tools/fuzz.sh gives the sandboxed targets a HOME in memory).
std::string fuzzedPath(const juce::File& file)
{
    // Rewrites a path below HOME to the same relative path below ZEF_FUZZ_HOME. For example, with
    // HOME /h and ZEF_FUZZ_HOME /m, /h/x/amp.zef becomes /m/x/amp.zef. The path is left as it is
    // when the variable is unset or relative, or the file lies outside HOME.
    const auto fuzzHome = juce::SystemStats::getEnvironmentVariable("ZEF_FUZZ_HOME", {});
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    if (fuzzHome.isEmpty() || !juce::File::isAbsolutePath(fuzzHome) || !file.isAChildOf(home))
        return file.getFullPathName().toStdString();
    return juce::File(fuzzHome).getChildFile(file.getRelativePathFrom(home)).getFullPathName().toStdString();
}

// One payload per event, holding every key some handler reads, with values that name the rig's
// library files; the capture events also once per action.
json eventPayload(const RigFixture& rig)
{
    const auto amp = fuzzedPath(rig.amp);
    const auto cab = fuzzedPath(rig.cab);
    // The amp's text, sent in base64 as a dropped file named dropped.zef.
    const auto model = rig.amp.loadFileAsString();
    const json payload{
        {"id", "input_gain"},
        {"value", 2.5},
        {"path", amp},
        {"type", "amp"},
        {"slot", "a"},
        {"enabled", true},
        {"chain", "comp,ts9,zef,boost"},
        {"name", "Seed"},
        {"tab", "amps"},
        {"folder", "Sub"},
        {"op", "rename"},
        {"query", "seed"},
        {"category", "Amp"},
        {"tag", "keep"},
        {"usage", "rhythm"},
        {"favoritesOnly", false},
        {"force", true},
        {"paths", {amp, cab}},
        {"files", {{{"name", "dropped.zef"}, {"b64", juce::Base64::toBase64(model).toStdString()}}}},
        {"metadata", {{"gear", "amp"}, {"notes", "n"}}},
        {"params", {{"input_gain", 1.0}}},
        {"action", "start"},
        {"src", "model"},
        {"pos", 1.5},
        {"level", -12.0},
        {"in", 1},
        {"out", 2},
        {"epochs", 10},
        {"targetEsr", 0.01},
        {"gear", "amp"},
        {"tone", "clean"},
        {"dir", -1},
        {"page", 2},
        {"toneId", 5},
        {"arch", "2"},
        {"format", "zef"},
        {"group", "ts9"},
        {"pedal", "ts9"},
        {"sort", "new"},
        {"title", "Seed Tone"},
        {"url", "https://www.tone3000.com/tones/5"},
        {"user", "someone"}};
    return payload;
}

// Each seed is one byte giving the event's position in PageEvents::registrationOrder, followed by
// the payload's JSON.
void pageEventPayloadSeeds(const juce::File& folder)
{
    RigFixture rig;
    const auto payload = eventPayload(rig);
    for (int i = 0; i < PageEvents::count; ++i)
    {
        const auto id = juce::String(PageEvents::registrationOrder[static_cast<std::size_t>(i)]);
        writeText(folder, id + ".bin", std::string(1, static_cast<char>(i)) + payload.dump());
        // Only events whose id starts with "capture" get extra seeds: one per action, with the
        // payload's action replaced.
        if (!id.startsWith("capture"))
            continue;
        for (const char* action : {"stop", "play", "seek", "src"})
        {
            auto variant = payload;
            variant["action"] = action;
            writeText(folder, id + "-" + action + ".bin",
                      std::string(1, static_cast<char>(i)) + variant.dump());
        }
    }
}

// Batches as the page posts them, and one per event with a payload of every key (kept apart: one
// batch of them all is large and slow to run, and the fuzzer joins batches itself).
void pageEventSeeds(const juce::File& folder)
{
    RigFixture rig;
    // Because {"swapAB"} has a single element, nlohmann cannot read the events list as an object,
    // so it stays an array of [id, payload] arrays. Within it, swapAB has no payload, clearClip a
    // null one, and gateLearn and saveIoSettings empty objects.
    const json batch{{"page", "p1"},
                     {"seq", 1},
                     {"events",
                      {{"setParameter", {{"id", "input_gain"}, {"value", 3.5}}},
                       {"setPedalChain", {{"chain", "comp,ts9,zef,boost"}}},
                       {"setTunerEnabled", {{"enabled", true}}},
                       {"profileInfo", {{"path", "missing.zef"}}},
                       {"loadAsset", {{"path", "missing.wav"}, {"type", "cab"}, {"slot", "b"}}},
                       {"swapAB"},
                       {"clearClip", nullptr},
                       {"gateLearn", json::object()},
                       {"saveIoSettings", json::object()}}}};
    writeText(folder, "batch.json", batch.dump());
    // A batch with no events at all.
    writeText(folder, "empty.json", R"({"page":"p","seq":2,"events":[]})");
    const auto payload = eventPayload(rig);
    // One batch per registered event, each holding just that event with the full payload.
    for (const auto* id : PageEvents::registrationOrder)
        writeText(
            folder, juce::String(id) + ".json",
            json{{"page", "p2"}, {"seq", 1}, {"events", json::array({json::array({id, payload})})}}.dump());
}

// The two bytes the TONE3000 target reads first: data[0] % 4 picks the reply, and data[1] % 8
// indexes its status table.
std::string head(int reply, int status)
{
    return {static_cast<char>(reply), static_cast<char>(status)};
}

void tone3000ReplySeeds(const juce::File& folder)
{
    // First byte: the reply (0 search, 1 models, 2 impulse-response models, 3 token); second: the
    // status (0 is 200).
    const json search{{"total", 2},
                      {"total_pages", 1},
                      {"page", 1},
                      {"data",
                       {{{"id", 11},
                         {"title", "Plexi"},
                         {"gear", "amp"},
                         {"downloads_count", 40},
                         {"models_count", 3},
                         {"irs_count", 0},
                         {"a2_models_count", 1},
                         {"user", {{"username", "someone"}}}},
                        {{"id", 12}, {"title", "Cab"}, {"gear", "ir"}, {"irs_count", 2}}}}};
    writeText(folder, "search.bin", head(0, 0) + search.dump());
    const json models{
        {"data",
         {{{"id", 1},
           {"name", "Plexi A"},
           {"model_url", "https://example.invalid/a.zef"},
           {"size", "standard"},
           {"architecture_version", 1}},
          {{"id", 2},
           {"name", "Plexi B"},
           {"model_url", "https://example.invalid/b.zef?x=1"},
           {"size", "standard"},
           {"architecture_version", "2"}},
          {{"id", 3}, {"name", "Room"}, {"format", "ir"}, {"model_url", "https://example.invalid/c.wav"}}}}};
    const json architecture2{{"data",
                              {{{"id", 2},
                                {"name", "Plexi B"},
                                {"model_url", "https://example.invalid/b.zef?x=1"},
                                {"size", "standard"},
                                {"architecture_version", "2"}}}}};
    // The 0xff byte splits the input into two model replies, the second holding only the
    // architecture-2 model.
    writeText(folder, "models.bin",
              head(1, 0) + models.dump() + std::string(1, '\xff') + architecture2.dump());
    // Reply 2 reads the same models, but asks for impulse responses.
    writeText(folder, "irs.bin", head(2, 0) + models.dump());
    const json token{{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", 3600}};
    writeText(folder, "token.bin", head(3, 0) + token.dump());
    // Status index 3 gives 400 for the token reply. In the next line, index 4 gives 401 for a
    // search, and a search with reply byte 0 asks for page 1.
    writeText(folder, "refused.bin", head(3, 3) + json{{"error", "invalid_grant"}}.dump());
    writeText(folder, "rejected.bin", head(0, 4) + json{{"error", "expired"}}.dump());
}

// One entry has a full-length hash and the other a two-digit one, so the manifest reader meets
// both lengths.
json packManifest()
{
    return {{"packId", "seed-pack"},
            {"format", "zefpack/1"},
            {"name", "Seed Pack"},
            {"entries",
             {{{"path", "Amps/a.zef"},
               {"hash", "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"}},
              {{"path", "Cabs/b.wav"}, {"hash", "00"}}}}};
}

void packSeeds(const juce::File& folder)
{
    // Odd first byte: a manifest the target signs.
    writeText(folder, "manifest.bin", "\x01" + packManifest().dump());
    // Even first byte: a whole archive, signed with a key nobody trusts.
    const auto manifest = packManifest().dump();
    juce::ZipFile::Builder builder;
    // The builder takes ownership of each stream. Each stream keeps its own copy of the bytes, so
    // the temporary blocks may go at once. The manifest is compressed at level 6; the other
    // entries are stored uncompressed.
    builder.addEntry(new juce::MemoryInputStream(manifest.data(), manifest.size(), true), 6, "manifest.json",
                     juce::Time());
    builder.addEntry(new juce::MemoryInputStream(juce::MemoryBlock(64, true), true), 0, "manifest.sig",
                     juce::Time());
    builder.addEntry(new juce::MemoryInputStream(juce::MemoryBlock("{}", 2), true), 0, "Amps/a.zef",
                     juce::Time());
    juce::MemoryOutputStream archive;
    // The leading zero byte is the even first byte that selects the archive, and the zip data
    // follows right after it.
    archive.writeByte(0);
    (void)builder.writeToStream(archive, nullptr);
    writeBlock(folder, "archive.bin", archive.getMemoryBlock());
}

// One entry lists its files; the other holds only a pedal and a byte count.
void contentIndexSeeds(const juce::File& folder)
{
    const json index{{"format", "zefcontent/1"},
                     {"entries",
                      {{{"pedal", "ts9"},
                        {"bytes", 1234},
                        {"files", {{{"path", "ts9/a.zef"}, {"hash", "00"}, {"bytes", 1234}}}}},
                       {{"pedal", "klon"}, {"bytes", 1}}}}};
    writeText(folder, "index.json", index.dump());
}

// Maps each target's name to the function that writes its seeds; main accepts only these names.
const std::map<std::string, std::function<void(const juce::File&)>> writers{
    {"model_file", modelSeeds},
    {"trainer_output", trainerOutputSeeds},
    {"plugin_state", pluginStateSeeds},
    {"preset", presetSeeds},
    {"bundle_import", bundleSeeds},
    {"impulse_response", impulseResponseSeeds},
    {"factory_payload", factoryPayloadSeeds},
    {"page_events", pageEventSeeds},
    {"page_event_payloads", pageEventPayloadSeeds},
    {"tone3000_replies", tone3000ReplySeeds},
    {"pack", packSeeds},
    {"content_index", contentIndexSeeds},
};
} // namespace

int main(int argc, char** argv)
{
    // Exits with 2 when the arguments are wrong or the target is unknown.
    if (argc != 3 || writers.count(argv[1]) == 0)
    {
        std::fprintf(stderr, "usage: zef_fuzz_seeds <target> <folder>\n");
        return 2;
    }
    // The processors the rig fixtures build need the framework, message manager included, set up
    // for as long as main runs.
    const juce::ScopedJuceInitialiser_GUI gui;
    // A relative folder is taken from the working directory; an absolute one is used as it stands.
    const juce::File folder(juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]));
    // createDirectory also succeeds when the folder already exists, so the program exits with 1
    // only when the folder cannot be made.
    if (!folder.createDirectory())
        return 1;
    writers.at(argv[1])(folder);
    return 0;
}
