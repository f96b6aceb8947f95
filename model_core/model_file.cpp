// The model file's outer document: reading, version support, the architecture registry and the
// two load entry points.
#include "model_core/dsp.h"

#include "model_core/limits.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace zef
{
namespace
{
// Three runs of ASCII digits joined by single dots, nothing else: the library's regular
// expressions recurse once per character, so a long version from a file would overflow the stack.
bool isDottedTriple(const std::string& version)
{
    int dots = 0;
    bool inDigits = false;
    for (const char c : version)
    {
        if (c >= '0' && c <= '9')
            inDigits = true;
        else if (c == '.' && inDigits && ++dots < 3)
            inDigits = false;
        else
            return false;
    }
    return inDigits && dots == 2;
}

class CoreVersionSupportChecker : public IVersionSupportChecker
{
public:
    [[nodiscard]] SupportLevel check(const std::string& version) const override
    {
        // The shape check runs before parse_version, so parse_version only sees digit runs here. A
        // run too long for an int still makes stoi throw out_of_range, and that escapes from
        // check.
        if (!isDottedTriple(version))
            return SupportLevel::unsupported;
        const Version parsed = parse_version(version);
        const Version latest = parse_version(latest_supported);
        const Version earliest = parse_version(earliest_supported);

        // Compares the three parts in order against the earliest version. Example: "0.4.9" against
        // "0.5.0" has equal majors and minor 4 < 5, so it is below. "0.5.0" itself ends at patch 0
        // < 0, which is false, so it is not below.
        const bool below_earliest = parsed.major != earliest.major   ? parsed.major < earliest.major
                                    : parsed.minor != earliest.minor ? parsed.minor < earliest.minor
                                                                     : parsed.patch < earliest.patch;
        if (below_earliest)
            return SupportLevel::unsupported;
        // A newer minor than the latest one is refused outright. Example: "0.8.0" is unsupported,
        // while "0.7.1" passes here and is rated partially supported on the next test.
        if (parsed.major > latest.major || parsed.minor > latest.minor)
            return SupportLevel::unsupported;
        if (parsed.major == latest.major && parsed.minor == latest.minor && parsed.patch > latest.patch)
            return SupportLevel::partially_supported;
        return SupportLevel::supported;
    }

private:
    const std::string latest_supported = "0.7.0";
    const std::string earliest_supported = "0.5.0";
};

// Function-local statics are built on first use, and C++ initialises them once even when threads
// race. check_model_version holds this mutex while it walks the checker list.
std::mutex& version_check_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<std::shared_ptr<IVersionSupportChecker>>& version_checkers()
{
    // The list starts with the core checker. check_model_version keeps the greatest level any
    // checker returns, so an added checker can only raise a version's level.
    static std::vector<std::shared_ptr<IVersionSupportChecker>> checkers{
        std::make_shared<CoreVersionSupportChecker>()};
    return checkers;
}

// stoi skips leading whitespace and stops at the first non-digit. So "3.4" gives 3, an empty part
// throws invalid_argument, and "-1" parses but is then refused below. Both rethrown messages carry
// the whole version, not just the part.
int parse_version_component(const std::string& part, const std::string& version)
{
    int value = 0;
    try
    {
        value = std::stoi(part);
    }
    catch (const std::invalid_argument&)
    {
        throw std::invalid_argument("Invalid version string: " + version);
    }
    catch (const std::out_of_range&)
    {
        throw std::out_of_range("Version string out of range: " + version);
    }
    if (value < 0)
        throw std::invalid_argument("Negative version component: " + version);
    return value;
}

// Counts the loads in progress on this thread, so nested models cannot recurse without bound.
thread_local int active_loads = 0;

class NestingGuard
{
public:
    // The count rises only after the check passes, so a throw leaves it unchanged. Example with
    // max_nesting_depth 2: the outermost load sees 0, and the loads it nests see 1 and 2 and are
    // allowed. A load at the next level sees 3 and throws.
    NestingGuard()
    {
        // The outermost model is level 0; its nested models may go max_nesting_depth levels deeper.
        if (active_loads > limits::max_nesting_depth)
            throw std::invalid_argument("Nested models go too deep: at most " +
                                        std::to_string(limits::max_nesting_depth) +
                                        " levels of nested models are allowed");
        ++active_loads;
    }
    // The guard is a local in load_model_json, so the count also falls when a load unwinds by
    // exception.
    ~NestingGuard() { --active_loads; }
    // Copies are deleted so that each increment is matched by exactly one decrement.
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

// Walks the document without recursion (the JSON library's copy would recurse) and refuses it when
// arrays and objects nest deeper than the limit.
void check_json_depth(const nlohmann::json& document)
{
    // An explicit stack of (node, depth) stands in for recursion, with the root at depth 1. Only
    // non-empty arrays and objects are pushed, so empty ones and scalars never count as a level.
    // Iterating an object visits its values, not its keys.
    std::vector<std::pair<const nlohmann::json*, int>> pending{{&document, 1}};
    while (!pending.empty())
    {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (depth > limits::max_json_depth)
            throw std::invalid_argument("Model document nests arrays and objects deeper than " +
                                        std::to_string(limits::max_json_depth) + " levels");
        for (const auto& child : *value)
            if (child.is_structured() && !child.empty())
                pending.emplace_back(&child, depth + 1);
    }
}

// The library's document reader, counting what it allocates for, so that a file of empty arrays,
// objects or strings is refused while it is read instead of once it fills the memory.
class CountingDocumentReader : public nlohmann::detail::json_sax_dom_parser<nlohmann::json>
{
public:
    using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
    // The true lets the base reader throw the library's parse errors instead of returning a
    // discarded document.
    explicit CountingDocumentReader(nlohmann::json& document)
        : Base(document, true)
    {
    }

    // sax_parse is given this derived type, so these handlers hide the base ones. Each one counts
    // before the base builds its node, so the limit throws before that allocation. Numbers are not
    // counted.
    bool start_object(std::size_t elements) { return count() && Base::start_object(elements); }
    bool start_array(std::size_t elements) { return count() && Base::start_array(elements); }
    bool key(nlohmann::json::string_t& value) { return count() && Base::key(value); }
    bool string(nlohmann::json::string_t& value) { return count() && Base::string(value); }

private:
    // Never returns false: passing the limit throws invalid_argument, which leaves sax_parse and
    // the load.
    bool count()
    {
        if (++nodes > limits::max_json_nodes)
            throw std::invalid_argument("Model file holds more than " +
                                        std::to_string(limits::max_json_nodes) +
                                        " arrays, objects, keys and strings");
        return true;
    }

    std::int64_t nodes = 0;
};

// Example: 1e39 becomes +infinity here, and read_weights then refuses it. A NaN fails the
// comparison, stays NaN through the cast, and is refused the same way.
float to_float(double value)
{
    // Out-of-range doubles become infinities explicitly instead of by an undefined conversion.
    if (std::abs(value) > static_cast<double>(std::numeric_limits<float>::max()))
        return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}
void check_level(const std::optional<double>& value, const char* key, double lowest, double highest)
{
    // Written as a negated range test, so a NaN value fails it too.
    if (value && !(*value >= lowest && *value <= highest))
    {
        std::ostringstream message;
        message << "Model metadata \"" << key << "\" must be between " << lowest << " and " << highest
                << ", got " << *value;
        throw std::invalid_argument(message.str());
    }
}
} // namespace

// ---------------------------------------------------------------- registry

ConfigParserRegistry& ConfigParserRegistry::instance()
{
    static ConfigParserRegistry registry;
    return registry;
}

void ConfigParserRegistry::register_parser(const std::string& name, ConfigParser parser)
{
    // A second registration under a name throws instead of replacing the first parser.
    if (parsers_.count(name) != 0)
        throw std::runtime_error("Config parser already registered for: " + name);
    parsers_.emplace(name, std::move(parser));
}

bool ConfigParserRegistry::has_parser(const std::string& name) const
{
    return parsers_.count(name) != 0;
}

std::unique_ptr<ModelConfig> ConfigParserRegistry::parse(const std::string& name,
                                                         const nlohmann::json& config,
                                                         double expected_sample_rate) const
{
    const auto found = parsers_.find(name);
    if (found == parsers_.end())
        throw std::runtime_error("No config parser registered for architecture: " + name);
    return found->second(config, expected_sample_rate);
}

ConfigParserRegistrar::ConfigParserRegistrar(const std::string& name, ConfigParser parser)
{
    ConfigParserRegistry::instance().register_parser(name, std::move(parser));
}

// ---------------------------------------------------------------- versions

Version parse_version(const std::string& version)
{
    const auto first_dot = version.find('.');
    const auto second_dot =
        first_dot == std::string::npos ? std::string::npos : version.find('.', first_dot + 1);
    const std::string major = version.substr(0, first_dot);
    const std::string minor = first_dot == std::string::npos
                                  ? std::string()
                                  : version.substr(first_dot + 1, second_dot - first_dot - 1);
    std::string patch;
    if (second_dot != std::string::npos)
    {
        patch = version.substr(second_dot + 1);
        // Anything from the first newline on is dropped from the patch. When there is none, find
        // returns npos and the whole tail is kept.
        patch = patch.substr(0, patch.find('\n'));
    }
    return Version{parse_version_component(major, version), parse_version_component(minor, version),
                   parse_version_component(patch, version)};
}

void check_model_version(const std::string& version)
{
    // Starts at unsupported and keeps the greatest level in the enum's order. The lock is held
    // over the shared list, and lock_guard releases it if a checker throws.
    auto level = SupportLevel::unsupported;
    {
        const std::lock_guard<std::mutex> lock(version_check_mutex());
        for (const auto& checker : version_checkers())
            level = std::max(level, checker->check(version));
    }
    if (level == SupportLevel::unsupported)
        throw std::runtime_error("Model config is an unsupported version " + version + ".");
    if (level == SupportLevel::partially_supported)
        std::cerr << "Model config is a partially-supported version " << version
                  << ". Continuing with partial support." << std::endl;
}

// ---------------------------------------------------------------- reading

std::vector<float> read_weights(const nlohmann::json& document)
{
    if (!document.contains("weights"))
        throw std::runtime_error("Corrupted model file is missing weights.");
    const auto& values = document.at("weights");
    // A value that is not an array is handed to the library conversion only so that the library
    // raises its usual type error.
    if (!values.is_array())
        (void)values.get<std::vector<float>>(); // raises the library's "type must be array" error
    // This is called with the list's length before any memory is reserved for the floats.
    limits::add_weights(static_cast<std::int64_t>(values.size()));
    std::vector<float> weights;
    weights.reserve(values.size());
    for (const auto& value : values)
    {
        // A number beyond the float range would play as an infinity and turn the audio into NaN.
        const float weight = to_float(value.get<double>());
        // The message gives the weight's position in the list, which is its index in the file.
        if (!std::isfinite(weight))
            throw std::invalid_argument("Model weight " + std::to_string(weights.size()) +
                                        " is not a finite single-precision number");
        weights.push_back(weight);
    }
    return weights;
}

double read_expected_sample_rate(const nlohmann::json& document)
{
    if (!document.contains("sample_rate"))
        return -1.0;
    const double rate = document.at("sample_rate").get<double>();
    // A NaN passes this test and is then refused by the isfinite check below.
    if (rate <= 0.0)
        return -1.0; // zero or negative is written out as "unknown", as an absent key reads
    if (!std::isfinite(rate) || rate < limits::min_sample_rate || rate > limits::max_sample_rate)
    {
        std::ostringstream message;
        message << "Model sample rate must be between " << limits::min_sample_rate << " and "
                << limits::max_sample_rate << " Hz, got " << rate;
        throw std::invalid_argument(message.str());
    }
    return rate;
}

// Missing or non-object metadata, an absent key and a null value all count as not given. A value
// of another type makes get<double> throw.
std::optional<double> metadata_number(const ModelFileData& data, const std::string& key)
{
    if (!data.metadata.is_object() || !data.metadata.contains(key))
        return std::nullopt;
    const auto& value = data.metadata.at(key);
    if (value.is_null())
        return std::nullopt;
    return value.get<double>();
}

void read_model_data(const nlohmann::json& document, ModelFileData& data)
{
    // The version is checked before anything else is read, and the config is looked up before the
    // weights are converted. A missing key or an unsupported version therefore fails without the
    // work of converting every weight.
    const auto version = document.at("version").get<std::string>();
    check_model_version(version);
    const auto& config = document.at("config");
    auto weights = read_weights(document);
    data.version = version;
    data.architecture = document.at("architecture").get<std::string>();
    data.config = config;
    data.metadata = document.contains("metadata") ? document.at("metadata") : nlohmann::json();
    data.weights = std::move(weights);
    data.expected_sample_rate = read_expected_sample_rate(document);
}

// Metadata levels are checked before the architecture is parsed and the model created, so a bad
// level fails before the model is allocated. The levels are applied only after create succeeds.
std::unique_ptr<DSP> build_model(ModelFileData data)
{
    std::optional<double> loudness;
    std::optional<double> input_level;
    std::optional<double> output_level;
    if (!data.metadata.is_null())
    {
        loudness = metadata_number(data, "loudness");
        input_level = metadata_number(data, "input_level_dbu");
        output_level = metadata_number(data, "output_level_dbu");
    }
    // Levels set gains: out of these ranges they would be infinite or absurd.
    check_level(loudness, "loudness", limits::min_loudness_db, limits::max_loudness_db);
    check_level(input_level, "input_level_dbu", limits::min_level_dbu, limits::max_level_dbu);
    check_level(output_level, "output_level_dbu", limits::min_level_dbu, limits::max_level_dbu);
    auto config =
        ConfigParserRegistry::instance().parse(data.architecture, data.config, data.expected_sample_rate);
    auto model = config->create(std::move(data.weights), data.expected_sample_rate);
    if (loudness)
        model->set_loudness(*loudness);
    if (input_level)
        model->set_input_level(*input_level);
    if (output_level)
        model->set_output_level(*output_level);
    return model;
}

// ---------------------------------------------------------------- entry points

namespace
{
// As the stream reader: the first complete value, any text after it ignored, and a document of too
// many elements refused while it is read.
template <typename Input> nlohmann::json read_limited_document(Input&& input)
{
    // The false turns off strict mode, so text after the first complete value is not an error. The
    // returned flag is dropped because errors arrive as exceptions.
    nlohmann::json document;
    CountingDocumentReader reader(document);
    (void)nlohmann::json::sax_parse(std::forward<Input>(input), &reader, nlohmann::json::input_format_t::json,
                                    false);
    return document;
}
} // namespace

std::unique_ptr<DSP> load_model_json(const nlohmann::json& document)
{
    register_builtin_config_parsers();
    // Nested loads take part of a document the outermost load has already checked, and count
    // towards its totals.
    std::optional<limits::LoadTotals> totals;
    // active_loads is still 0 only in the outermost call, because the guard is built after this
    // test. The totals then live for the whole call, including any nested loads made while the
    // model is built.
    if (active_loads == 0)
    {
        if (document.is_structured())
            check_json_depth(document);
        totals.emplace();
    }
    const NestingGuard guard;
    ModelFileData data;
    read_model_data(document, data);
    return build_model(std::move(data));
}

std::unique_ptr<DSP> load_model_file(const std::filesystem::path& path)
{
    if (!std::filesystem::exists(path))
        throw std::runtime_error("Config file doesn't exist!\n");
    // A FIFO would block the loader and a device such as /dev/zero never ends.
    std::error_code type_error;
    // The error_code forms do not throw. A failed type query returns false and is refused. A
    // failed size query skips the size limit, and the node count while reading still bounds the
    // work.
    if (!std::filesystem::is_regular_file(path, type_error))
        throw std::invalid_argument("Model file is not a regular file");
    std::error_code size_error;
    const auto size = std::filesystem::file_size(path, size_error);
    if (!size_error && size > limits::max_file_bytes)
        throw std::invalid_argument("Model file is too large: " + std::to_string(size) + " bytes, at most " +
                                    std::to_string(limits::max_file_bytes) + " allowed");

    std::ifstream stream(path, std::ios::binary);
    return load_model_json(read_limited_document(stream));
}

std::unique_ptr<DSP> load_model_text(std::string_view text)
{
    // Text given directly gets the same byte limit as a file's size.
    if (text.size() > limits::max_file_bytes)
        throw std::invalid_argument("Model file is too large: " + std::to_string(text.size()) +
                                    " bytes, at most " + std::to_string(limits::max_file_bytes) + " allowed");
    return load_model_json(read_limited_document(text));
}
} // namespace zef
