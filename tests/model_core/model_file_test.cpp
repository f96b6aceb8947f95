// The outer model document: versions, required keys, metadata, the registry, the file loader, and
// hostile documents that must fail cleanly.
#include "model_core/dsp.h"

#include "model_core/limits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using nlohmann::json;
using testing::HasSubstr;

json linear_document(const std::string& version = "0.5.0")
{
    // Three taps plus a bias take exactly these four weights. The hostile-document test shows that
    // a fifth weight is refused, unlike the LSTM, which ignores any extra weights.
    return json{{"version", version},
                {"architecture", "Linear"},
                {"config", {{"receptive_field", 3}, {"bias", true}}},
                {"weights", {0.5, 0.25, 0.125, 0.1}}};
}

std::filesystem::path temp_file(const std::string& name)
{
    const auto folder = std::filesystem::path(std::getenv("HOME")) / "model_file_test";
    // The folder is created on each call, so any test may ask for a fresh name.
    std::filesystem::create_directories(folder);
    return folder / name;
}

void write_text(const std::filesystem::path& path, const std::string& text)
{
    // Binary mode writes the text byte for byte, with no newline translation.
    std::ofstream stream(path, std::ios::binary);
    stream << text;
}

// Returns the message of the exception of type E that the function throws; fails if it throws none.
template <typename E, typename Function> std::string message_of(Function&& function)
{
    try
    {
        function();
    }
    catch (const E& error)
    {
        return error.what();
    }
    // This is reached only when the function returned normally. An exception of another type
    // leaves this function, and gtest fails the test.
    ADD_FAILURE() << "no exception of the expected type";
    return {};
}

// An architecture that loads its "inner" document as a nested model, to exercise nesting.
class NestingProbeConfig : public zef::ModelConfig
{
public:
    explicit NestingProbeConfig(json inner)
        : inner_(std::move(inner))
    {
    }
    std::unique_ptr<zef::DSP> create(std::vector<float>, double expected_sample_rate) override
    {
        // A probe with no inner document ends the recursion with a plain one-in, one-out DSP. The
        // weights are ignored either way.
        if (inner_.is_null())
            return std::make_unique<zef::DSP>(1, 1, expected_sample_rate);
        // Each level is a full load_model_json call, so every nested document counts against the
        // depth limit.
        return zef::load_model_json(inner_);
    }

private:
    json inner_;
};

json nested_document(int nested_levels)
{
    json document{{"version", "0.5.0"},
                  {"architecture", "NestingProbe"},
                  {"config", json::object()},
                  {"weights", json::array()}};
    // nested_levels counts the documents below the top one. For example, nested_document(2) gives
    // a top document holding one that holds a third with no inner key.
    if (nested_levels > 0)
        document["config"]["inner"] = nested_document(nested_levels - 1);
    return document;
}

void register_nesting_probe()
{
    auto& registry = zef::ConfigParserRegistry::instance();
    // The registry refuses a second registration of a name, as the registry test shows. This check
    // lets several tests call the function.
    if (!registry.has_parser("NestingProbe"))
        registry.register_parser(
            "NestingProbe", [](const json& config, double)
            { return std::make_unique<NestingProbeConfig>(config.value("inner", json())); });
}

TEST(ModelVersion, SupportTable)
{
    enum class Outcome
    {
        silent,
        warned,
        refused
    };
    // Long versions, as a file may hold, are read without recursing per character.
    const std::string zeros(200000, '0'), ones(200000, '1');
    // Versions from 0.5.0 through 0.7.0 load silently, and 0.7.1 through 0.7.3 load with a
    // warning. Anything below 0.5, from 0.8 up, or not exactly three dotted numbers is refused.
    // Leading zeros are accepted, even 200000 of them.
    const std::pair<std::string, Outcome> cases[] = {
        {"0.5.0", Outcome::silent},        {"0.5.9", Outcome::silent},   {"0.6.12", Outcome::silent},
        {"0.7.0", Outcome::silent},        {"00.7.0", Outcome::silent},  {"0.7.1", Outcome::warned},
        {"0.7.3", Outcome::warned},        {"0.4.9", Outcome::refused},  {"0.0.1", Outcome::refused},
        {"0.8.0", Outcome::refused},       {"1.0.0", Outcome::refused},  {"1.7.0", Outcome::refused},
        {"0.7", Outcome::refused},         {"v0.7.0", Outcome::refused}, {"0.7.0 ", Outcome::refused},
        {"0.7.0\n", Outcome::refused},     {"", Outcome::refused},       {"0.7.-1", Outcome::refused},
        {zeros + ".7.0", Outcome::silent}, {ones, Outcome::refused},
    };
    for (const auto& [version, outcome] : cases)
    {
        // Standard error is captured for each case, because the warning goes there and is checked
        // to the character.
        testing::internal::CaptureStderr();
        std::string error;
        try
        {
            (void)zef::load_model_json(linear_document(version));
        }
        catch (const std::runtime_error& e)
        {
            error = e.what();
        }
        const std::string written = testing::internal::GetCapturedStderr();
        switch (outcome)
        {
        case Outcome::silent:
            EXPECT_EQ(error, "") << version;
            EXPECT_EQ(written, "") << version;
            break;
        case Outcome::warned:
            EXPECT_EQ(error, "") << version;
            EXPECT_EQ(written, "Model config is a partially-supported version " + version +
                                   ". Continuing with partial support.\n");
            break;
        case Outcome::refused:
            // A refused version throws and writes nothing to standard error.
            EXPECT_EQ(error, "Model config is an unsupported version " + version + ".") << version;
            EXPECT_EQ(written, "") << version;
            break;
        }
    }
}

TEST(ModelVersion, ParsingAndItsErrors)
{
    // parse_version alone stops after the patch number and ignores what follows. A whole-document
    // load is stricter: the table above refuses "0.7.0\n".
    const auto version = zef::parse_version("12.3.45\nrest");
    EXPECT_EQ(version.major, 12);
    EXPECT_EQ(version.minor, 3);
    EXPECT_EQ(version.patch, 45);

    // Eleven nines do not fit the component type, so the load reports out_of_range and quotes the
    // whole string.
    EXPECT_EQ(
        message_of<std::out_of_range>([] { (void)zef::load_model_json(linear_document("0.99999999999.0")); }),
        "Version string out of range: 0.99999999999.0");
    EXPECT_EQ(message_of<std::invalid_argument>([] { (void)zef::parse_version("a.b.c"); }),
              "Invalid version string: a.b.c");
    EXPECT_EQ(message_of<std::invalid_argument>([] { (void)zef::parse_version("7"); }),
              "Invalid version string: 7");
    // A minus sign in a component gets its own message, separate from the one for non-numeric
    // text.
    EXPECT_EQ(message_of<std::invalid_argument>([] { (void)zef::parse_version("1.-2.3"); }),
              "Negative version component: 1.-2.3");
}

TEST(ModelDocument, ReadsKeysInOrderWithExactMessages)
{
    // The version is checked before the weights. An unsupported file missing its weights reports
    // the version, not the weights.
    auto unsupported_without_weights = linear_document("0.4.0");
    unsupported_without_weights.erase("weights");
    EXPECT_EQ(
        message_of<std::runtime_error>([&] { (void)zef::load_model_json(unsupported_without_weights); }),
        "Model config is an unsupported version 0.4.0.");

    auto without_weights = linear_document();
    without_weights.erase("weights");
    EXPECT_EQ(message_of<std::runtime_error>([&] { (void)zef::load_model_json(without_weights); }),
              "Corrupted model file is missing weights.");

    auto object_weights = linear_document();
    object_weights["weights"] = json::object();
    // Weights of the wrong JSON type fail inside the JSON library, so only the library's wording
    // is matched, as a substring.
    EXPECT_THAT(message_of<json::type_error>([&] { (void)zef::load_model_json(object_weights); }),
                HasSubstr("type must be array, but is object"));

    auto text_weight = linear_document();
    text_weight["weights"][1] = "x";
    EXPECT_THAT(message_of<json::type_error>([&] { (void)zef::load_model_json(text_weight); }),
                HasSubstr("type must be number, but is string"));

    auto unknown = linear_document();
    unknown["architecture"] = "Transformer";
    // A known document shape with an unregistered architecture fails at the registry lookup.
    EXPECT_EQ(message_of<std::runtime_error>([&] { (void)zef::load_model_json(unknown); }),
              "No config parser registered for architecture: Transformer");

    for (const char* key : {"version", "config", "architecture"})
    {
        auto missing = linear_document();
        missing.erase(key);
        // These three keys are read with at(), so a missing one raises the library's out_of_range.
        EXPECT_THROW((void)zef::load_model_json(missing), json::out_of_range) << key;
    }
}

TEST(ModelDocument, SampleRateAndMetadata)
{
    // With no sample_rate key, the expected rate is -1, meaning unknown.
    EXPECT_DOUBLE_EQ(zef::load_model_json(linear_document())->expected_sample_rate(), -1.0);
    auto with_rate = linear_document();
    with_rate["sample_rate"] = 48000;
    EXPECT_DOUBLE_EQ(zef::load_model_json(with_rate)->expected_sample_rate(), 48000.0);
    // Both ends of the accepted range, 1000 and 768000 Hz, load unchanged.
    for (const double edge : {1000.0, 768000.0})
    {
        with_rate["sample_rate"] = edge;
        EXPECT_DOUBLE_EQ(zef::load_model_json(with_rate)->expected_sample_rate(), edge);
    }

    auto with_metadata = linear_document();
    // An integer level such as -4 is read as a number, like the floating ones.
    with_metadata["metadata"] = {{"loudness", -12.5}, {"input_level_dbu", 6.0}, {"output_level_dbu", -4}};
    const auto model = zef::load_model_json(with_metadata);
    EXPECT_TRUE(model->has_loudness());
    EXPECT_DOUBLE_EQ(model->loudness(), -12.5);
    EXPECT_TRUE(model->has_input_level());
    EXPECT_FLOAT_EQ(model->input_level(), 6.0f);
    EXPECT_TRUE(model->has_output_level());
    EXPECT_FLOAT_EQ(model->output_level(), -4.0f);

    for (const json& metadata :
         {json{{"loudness", nullptr}}, json(nullptr), json::array({1, 2}), json("loud")})
    {
        auto document = linear_document();
        document["metadata"] = metadata;
        const auto quiet = zef::load_model_json(document);
        EXPECT_FALSE(quiet->has_loudness()) << metadata.dump();
        EXPECT_FALSE(quiet->has_input_level()) << metadata.dump();
    }

    auto text_loudness = linear_document();
    text_loudness["metadata"] = {{"loudness", "-12"}};
    // A wrong-typed value inside a metadata object is an error, unlike the ignored shapes above.
    EXPECT_THAT(message_of<json::type_error>([&] { (void)zef::load_model_json(text_loudness); }),
                HasSubstr("type must be number, but is string"));
}

// Hosts size their buffers by the ratio of the model's rate to their own, so a file cannot be
// allowed to ask for an absurd one.
TEST(ModelDocument, RefusesSampleRatesOutsideTheAudioRange)
{
    struct Case
    {
        json rate;
        std::string shown;
    };
    // Each shown string is how the refusal message prints the rate. The cases include values above
    // 768000, just below 1000, infinity and NaN.
    const Case cases[] = {
        {1e9, "1e+09"},
        {1e15, "1e+15"},
        {1e300, "1e+300"},
        {768001, "768001"},
        {999.5, "999.5"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases)
    {
        auto document = linear_document();
        document["sample_rate"] = c.rate;
        EXPECT_EQ(message_of<std::invalid_argument>([&] { (void)zef::load_model_json(document); }),
                  "Model sample rate must be between 1000 and 768000 Hz, got " + c.shown)
            << c.rate.dump();
    }

    // Nested models are loads of their own and are refused the same way.
    json list = json::array({{{"max_value", 1.0}, {"model", linear_document()}}});
    // One sub-model in a container asks for 1e9 Hz. The outer document has no rate, yet the load
    // is still refused.
    list[0]["model"]["sample_rate"] = 1e9;
    const json container{{"version", "0.5.4"},
                         {"architecture", "SlimmableContainer"},
                         {"config", {{"submodels", list}}},
                         {"weights", json::array()}};
    EXPECT_THROW((void)zef::load_model_json(container), std::invalid_argument);

    // Zero or a negative rate written out means unknown, as when the key is absent.
    for (const double written : {-1.0, 0.0, -2.0, -48000.0})
    {
        auto unknown = linear_document();
        unknown["sample_rate"] = written;
        // A written rate of zero or below reads back as -1, the same as an absent key.
        EXPECT_DOUBLE_EQ(zef::load_model_json(unknown)->expected_sample_rate(), -1.0) << written;
    }

    // A null rate is a wrong type, as for any other number in the document.
    auto null_rate = linear_document();
    null_rate["sample_rate"] = nullptr;
    EXPECT_THAT(message_of<json::type_error>([&] { (void)zef::load_model_json(null_rate); }),
                HasSubstr("type must be number, but is null"));
}

TEST(ModelRegistry, BuiltinsAreRegisteredOnceAndDuplicatesRefused)
{
    // Calling the built-in registration repeatedly is harmless, while a direct second
    // register_parser below throws.
    for (int i = 0; i < 5; ++i)
        zef::register_builtin_config_parsers();
    auto& registry = zef::ConfigParserRegistry::instance();
    EXPECT_TRUE(registry.has_parser("Linear"));
    EXPECT_EQ(message_of<std::runtime_error>(
                  [&] { registry.register_parser("Linear", [](const json&, double) { return nullptr; }); }),
              "Config parser already registered for: Linear");
    // parse() on an unknown name gives the same message as a document naming one.
    EXPECT_EQ(message_of<std::runtime_error>(
                  [&] { (void)registry.parse("NoSuchArchitecture", json::object(), 48000.0); }),
              "No config parser registered for architecture: NoSuchArchitecture");
}

TEST(ModelFile, LoadsFromDiskWithTheStreamReadersRules)
{
    // The message for a missing file ends in a newline and is matched exactly.
    EXPECT_EQ(message_of<std::runtime_error>([] { (void)zef::load_model_file(temp_file("absent.zef")); }),
              "Config file doesn't exist!\n");

    const auto trailing = temp_file("trailing.zef");
    write_text(trailing, linear_document().dump() + "\n# not JSON at all {{{");
    // The reader takes one JSON value from the stream and stops there, so text after it, even text
    // that is not JSON, is never parsed.
    EXPECT_NE(zef::load_model_file(trailing), nullptr);

    const auto commented = temp_file("commented.zef");
    write_text(commented, "// a comment\n" + linear_document().dump());
    // A comment before the document is a parse error, so comments are not accepted.
    EXPECT_THROW((void)zef::load_model_file(commented), json::parse_error);

    const auto empty = temp_file("empty.zef");
    write_text(empty, "");
    EXPECT_THROW((void)zef::load_model_file(empty), json::parse_error);
}

TEST(ModelFile, RefusesFilesOverTheSizeLimitBeforeParsing)
{
    // Valid JSON padded (sparsely, with zero bytes the stream reader never reaches) to the limit.
    const auto at_limit = temp_file("at_limit.zef");
    write_text(at_limit, linear_document().dump());
    // resize_file pads with zero bytes. A file of exactly max_file_bytes still loads, because the
    // reader stops at the end of the document.
    std::filesystem::resize_file(at_limit, zef::limits::max_file_bytes);
    EXPECT_NE(zef::load_model_file(at_limit), nullptr);

    const auto over_limit = temp_file("over_limit.zef");
    write_text(over_limit, linear_document().dump());
    std::filesystem::resize_file(over_limit, zef::limits::max_file_bytes + 1);
    // One byte over the limit fails on size alone, with "too large", rather than with a parse
    // error, so the check comes before parsing.
    EXPECT_THAT(message_of<std::invalid_argument>([&] { (void)zef::load_model_file(over_limit); }),
                HasSubstr("too large"));
}

TEST(ModelFile, NestedModelsAreLimitedToFourLevels)
{
    register_nesting_probe();
    // Four documents nested under the top one load; a fifth level is refused.
    EXPECT_NE(zef::load_model_json(nested_document(4)), nullptr);
    EXPECT_THAT(message_of<std::invalid_argument>([] { (void)zef::load_model_json(nested_document(5)); }),
                HasSubstr("at most 4 levels"));
    // Two hundred levels fail with the same invalid_argument as five, rather than by running deep
    // into the stack.
    EXPECT_THROW((void)zef::load_model_json(nested_document(200)), std::invalid_argument);
    // A refused load leaves the depth count as it was.
    EXPECT_NE(zef::load_model_json(nested_document(4)), nullptr);
}

TEST(ModelFile, HostileDocumentsFailCleanly)
{
    enum class Failure
    {
        invalid_argument,
        runtime_error,
        json_error
    };
    const auto with_config = [](const json& changes)
    {
        auto document = linear_document();
        // Each given key is merged into the Linear config, replacing the value there.
        for (const auto& [key, value] : changes.items())
            document["config"][key] = value;
        return document;
    };
    const auto with = [](const std::string& key, const json& value)
    {
        auto document = linear_document();
        // This replaces a whole top-level key, to give it the wrong type or value.
        document[key] = value;
        return document;
    };
    const std::string deep_arrays = std::string(100000, '[') + std::string(100000, ']');

    const std::pair<json, Failure> cases[] = {
        {with_config({{"receptive_field", 1000000000000LL}}), Failure::invalid_argument},
        {with_config({{"receptive_field", -5}}), Failure::invalid_argument},
        {with_config({{"receptive_field", 0}}), Failure::invalid_argument},
        {with_config({{"receptive_field", 18446744073709551615ULL}}), Failure::invalid_argument},
        {with_config({{"receptive_field", 1e300}}), Failure::invalid_argument},
        {with_config({{"receptive_field", 2.5}}), Failure::invalid_argument},
        {with_config({{"receptive_field", (1 << 20) + 1}}), Failure::invalid_argument},
        {with_config({{"receptive_field", "3"}}), Failure::json_error},
        {with_config({{"receptive_field", nullptr}}), Failure::json_error},
        {with_config({{"in_channels", 100000}}), Failure::invalid_argument},
        {with_config({{"in_channels", 0}}), Failure::invalid_argument},
        {with_config({{"out_channels", -1}}), Failure::invalid_argument},
        {with_config({{"out_channels", 4294967297LL}}), Failure::invalid_argument},
        {with_config({{"bias", "yes"}}), Failure::json_error},
        {with_config({{"implementation", 5}}), Failure::json_error},
        {with_config({{"receptive_field", 1000}}), Failure::runtime_error}, // truncated weights
        {with("weights", json::array({0.5, 0.25, 0.125, 0.1, 0.0})), Failure::runtime_error},
        {with("weights", json::array({0.5, nullptr, 0.125, 0.1})), Failure::json_error},
        {with("weights", json::array({0.5, json::array({1}), 0.125, 0.1})), Failure::json_error},
        {with("config", json::array({1, 2})), Failure::json_error},
        {with("architecture", 7), Failure::json_error},
        {with("version", 0.5), Failure::json_error},
        {with("sample_rate", "fast"), Failure::json_error},
        {json::array({1, 2, 3}), Failure::json_error},
        {json("Linear"), Failure::json_error},
        {json(nullptr), Failure::json_error},
    };
    for (const auto& [document, failure] : cases)
    {
        // The dump is cut to 160 characters, so a failing case does not flood the output.
        const std::string shown = document.dump().substr(0, 160);
        switch (failure)
        {
        case Failure::invalid_argument:
            EXPECT_THROW((void)zef::load_model_json(document), std::invalid_argument) << shown;
            break;
        case Failure::runtime_error:
            EXPECT_THROW((void)zef::load_model_json(document), std::runtime_error) << shown;
            break;
        case Failure::json_error:
            EXPECT_THROW((void)zef::load_model_json(document), json::exception) << shown;
            break;
        }
    }

    // Deeply nested values: the JSON library copies and prints recursively, so these are refused
    // before anything copies them. Built by moving, for the same reason.
    for (const auto depth : {65, 100000})
    {
        auto document = linear_document();
        // Both 65 and 100000 levels of arrays under the config are refused with invalid_argument.
        document["config"]["layers"] = json::parse(std::string(depth, '[') + std::string(depth, ']'));
        EXPECT_THROW((void)zef::load_model_json(document), std::invalid_argument) << depth;
    }
    {
        auto document = linear_document();
        // Sixty levels still load, so the limit lies between 60 and 65.
        document["config"]["layers"] = json::parse(std::string(60, '[') + std::string(60, ']'));
        EXPECT_NE(zef::load_model_json(document), nullptr);
    }

    // The same through the file reader, including text the parser must reject.
    const std::string hostile_texts[] = {
        deep_arrays,
        R"({"version": "0.5.0", "architecture": "Linear", "config": {"receptive_field": 3, "bias": true}, "weights": [0.5, 0.25)",
        R"({"version": "0.5.0", "architecture": "Linear", "config": {"receptive_field": 99999999999999999999999, "bias": true}, "weights": []})",
        "\xff\xfe\x00garbage",
        "{\"version\": \"0.5.0\", \"weights\": [1e999]}",
    };
    for (const auto& text : hostile_texts)
    {
        // Every hostile text reuses the same path, and each write replaces the last one. Any
        // std::exception counts as a clean failure here.
        const auto path = temp_file("hostile.zef");
        write_text(path, text);
        EXPECT_THROW((void)zef::load_model_file(path), std::exception) << text.substr(0, 80);
    }
}

TEST(ModelFile, HugeHistoriesAreRefusedBeforeAllocating)
{
    // A small file may ask for 4096 channels of a million-sample history: refused, not attempted.
    constexpr int taps = 1 << 20;
    auto document = linear_document();
    // 4096 channels of 2^20 samples is at least 2^32 samples, far over the 134217728-sample
    // history limit quoted below. The load is refused without that allocation.
    document["config"] = {{"receptive_field", taps}, {"bias", false}, {"in_channels", 4096}};
    // The weight array alone is 2^20 zeros, yet the file it would come from stays small.
    document["weights"] = json(std::vector<float>(taps, 0.0f));
    EXPECT_THROW((void)zef::load_model_json(document), std::invalid_argument);
}

// The history limit holds for everything one file builds: a container of sub-models each within it
// must not hold many times it. The big sub-model below fills the limit on its own (four channels
// of 32 x 2^20 samples), so next to a one-tap model the file is over it and is refused before
// that history is allocated.
TEST(ModelFile, HistoryAndWeightsAreLimitedForTheWholeFile)
{
    const json one_tap = {{"version", "0.5.0"},
                          {"architecture", "Linear"},
                          {"config", {{"receptive_field", 1}, {"bias", false}}},
                          {"weights", {0.5}}};
    const json fills_the_limit = {{"version", "0.5.0"},
                                  {"architecture", "ConvNet"},
                                  {"config",
                                   {{"channels", 1},
                                    {"dilations", {1 << 20}},
                                    {"in_channels", 4},
                                    {"batchnorm", false},
                                    {"activation", "Tanh"}}},
                                  {"weights", std::vector<float>(11, 0.1f)}};
    const auto container = [](const json& first, const json& second)
    {
        return json{{"version", "0.5.4"},
                    {"architecture", "SlimmableContainer"},
                    {"config",
                     {{"submodels", json::array({{{"max_value", 0.5}, {"model", first}},
                                                 {{"max_value", 1.0}, {"model", second}}})}}},
                    {"weights", json::array()}};
    };
    struct Case
    {
        const char* name;
        json document;
        const char* held; // history samples of the one-tap models: 32 each
    };
    for (const auto& c :
         {Case{"side by side", container(one_tap, fills_the_limit), "32"},
          Case{"one level deeper", container(container(one_tap, one_tap), fills_the_limit), "64"}})
    {
        // The big sub-model fills the whole 134217728-sample limit, 4 x 33554432. The one-tap
        // models already hold 32 samples each, so the message reports 32 for one of them and 64
        // for two.
        EXPECT_EQ(message_of<std::invalid_argument>([&] { (void)zef::load_model_json(c.document); }),
                  std::string("Input history of 4 channels x 33554432 samples exceeds the limit of 134217728 "
                              "samples (") +
                      c.held + " samples are already held by other models of this file)")
            << c.name;
    }

    // A load that fails leaves nothing counted for the next one.
    EXPECT_NE(zef::load_model_json(container(one_tap, one_tap)), nullptr);

    // Weights add up the same way; a real file over the weight limit would be hundreds of
    // megabytes, so the totals are driven directly.
    {
        // While this object lives, weights added by separate calls count toward one total for the
        // file.
        const zef::limits::LoadTotals load;
        zef::limits::add_weights(zef::limits::max_weights - 10);
        // A total of max_weights - 10 plus 11 goes one past the limit and is refused.
        EXPECT_THAT(message_of<std::invalid_argument>([] { zef::limits::add_weights(11); }),
                    HasSubstr("weights are already held by other models of this file"));
        // Adding exactly 10 reaches the limit without passing it.
        zef::limits::add_weights(10);
    }
    EXPECT_NO_THROW(zef::limits::add_weights(zef::limits::max_weights)) << "outside a load, one model alone";
}

// Arrays, objects and strings cost many times their written size once parsed: a file of nothing
// else is refused while it is read, not after it has filled the memory.
TEST(ModelFile, AFileOfEmptyArraysOrObjectsIsRefusedWhileItIsRead)
{
    for (const std::string element : {"{}", "[]", "\"\""})
    {
        std::string text = R"({"version": "0.5.0", "architecture": "Linear", "config": {}, "weights": [)";
        // Each element plus its comma is three characters: {}, [] or "" followed by a comma.
        text.reserve(text.size() + 3 * (zef::limits::max_json_nodes + 2));
        // The loop runs max_json_nodes + 1 times, so the elements alone exceed the node limit
        // before anything else is counted.
        for (std::int64_t i = 0; i <= zef::limits::max_json_nodes; ++i)
            text += element + ",";
        // The final 0 closes the array after the last comma, so the text stays valid JSON and only
        // the node count can refuse it.
        text += "0]}";
        const auto path = temp_file("many_nodes.zef");
        write_text(path, text);
        EXPECT_THAT(message_of<std::invalid_argument>([&] { (void)zef::load_model_file(path); }),
                    HasSubstr("Model file holds more than 1048576 arrays, objects, keys and strings"))
            << element;
    }
}
} // namespace

namespace
{
// The WaveNet fixture, playing a block of a sine; its condition model replaced when one is given.
std::vector<float> wavenet_output(const json* condition)
{
    std::ifstream in(std::string(ZEF_TEST_DATA_DIR) + "/torch_wavenet.json");
    // The fixture file holds the whole model under its "document" key.
    auto document = json::parse(in)["document"];
    if (condition != nullptr)
        document["config"]["condition_dsp"] = *condition;
    auto model = zef::load_model_json(document);
    model->reset(48000.0, 64);
    std::vector<float> input(64);
    std::vector<float> output(64);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = 0.5f * static_cast<float>(std::sin(0.2 * static_cast<double>(i)));
    float* in_channels[] = {input.data()};
    float* out_channels[] = {output.data()};
    // One block of 64 matches the maximum block given to reset.
    model->process(in_channels, out_channels, 64);
    return output;
}
} // namespace

// A container used as a WaveNet's condition model plays its sub-model, exactly as the sub-model
// would alone (it used to be left unprepared, so the condition signal was silence).
TEST(ModelFile, AContainerConditionModelPlaysLikeItsSubModel)
{
    // Two taps with no bias take exactly two weights. The rate of 48000 matches the rate the
    // WaveNet is reset to.
    const json gain = {{"version", "0.5.0"},
                       {"architecture", "Linear"},
                       {"config", {{"receptive_field", 2}, {"bias", false}}},
                       {"weights", {0.8, -0.3}},
                       {"sample_rate", 48000}};
    // The container holds only this gain model, so its output should equal the gain model's own.
    const json container{{"version", "0.5.4"},
                         {"architecture", "SlimmableContainer"},
                         {"config", {{"submodels", json::array({{{"max_value", 1.0}, {"model", gain}}})}}},
                         {"weights", json::array()},
                         {"sample_rate", 48000}};
    const auto alone = wavenet_output(&gain);
    const auto contained = wavenet_output(&container);
    EXPECT_NE(alone, wavenet_output(nullptr)); // the condition model matters to the output
    ASSERT_EQ(contained.size(), alone.size());
    for (std::size_t i = 0; i < alone.size(); ++i)
        EXPECT_FLOAT_EQ(contained[i], alone[i]) << i;
}

// Numbers that would play as infinities or absurd gains are refused before anything is built.
TEST(ModelFile, NonFiniteWeightsAndOutOfRangeLevelsAreRefused)
{
    auto huge_weight = linear_document();
    // 1e39 is above the largest float, about 3.4e38. The message names the weight by its
    // zero-based index.
    huge_weight["weights"][2] = 1e39; // beyond the float range
    EXPECT_EQ(message_of<std::invalid_argument>([&] { (void)zef::load_model_json(huge_weight); }),
              "Model weight 2 is not a finite single-precision number");

    struct Case
    {
        const char* key;
        double value;
        bool accepted;
    };
    for (const auto& c :
         {Case{"loudness", -1000.0, false}, Case{"loudness", 41.0, false}, Case{"loudness", -100.0, true},
          Case{"loudness", 40.0, true}, Case{"input_level_dbu", 1e300, false},
          Case{"output_level_dbu", -101.0, false}, Case{"output_level_dbu", 18.0, true}})
    {
        auto document = linear_document();
        document["metadata"] = {{c.key, c.value}};
        if (c.accepted)
        {
            EXPECT_NO_THROW((void)zef::load_model_json(document)) << c.key << " " << c.value;
        }
        else
        {
            EXPECT_THAT(message_of<std::invalid_argument>([&] { (void)zef::load_model_json(document); }),
                        HasSubstr(std::string("Model metadata \"") + c.key + "\" must be between"))
                << c.value;
        }
    }
}

// A container is refused at its first sub-model that cannot play, before later ones are built,
// and holds at most a fixed number of sub-models.
TEST(ModelFile, ContainersAreRefusedEarly)
{
    const json stereo = {{"version", "0.5.0"},
                         {"architecture", "Linear"},
                         {"config", {{"receptive_field", 1}, {"bias", false}, {"in_channels", 2}}},
                         {"weights", {0.5}}};
    json broken_later = linear_document();
    broken_later["architecture"] = "NoSuchArchitecture";
    const auto container = [](const json& list)
    {
        return json{{"version", "0.5.4"},
                    {"architecture", "SlimmableContainer"},
                    {"config", {{"submodels", list}}},
                    {"weights", json::array()}};
    };
    // Were the second sub-model built, its unknown architecture would be the error.
    const auto first_stereo = container(json::array(
        {{{"max_value", 0.5}, {"model", stereo}}, {{"max_value", 1.0}, {"model", broken_later}}}));
    // Any exception is caught, so the check rests on the message naming sub-model 0, not on the
    // unknown architecture of sub-model 1.
    const auto message = message_of<std::exception>([&] { (void)zef::load_model_json(first_stereo); });
    EXPECT_THAT(message, HasSubstr("submodel 0 must have one input and one output channel")) << message;

    json many = json::array();
    // This builds max_submodels + 1 entries with rising max_value from 1, one more than the 64 the
    // message allows.
    for (int i = 1; i <= zef::limits::max_submodels + 1; ++i)
        many.push_back({{"max_value", i}, {"model", linear_document()}});
    EXPECT_THAT(message_of<std::invalid_argument>([&] { (void)zef::load_model_json(container(many)); }),
                HasSubstr("number of submodels must be between 1 and 64"));
}
