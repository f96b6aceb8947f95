#pragma once

// The model core's chief header: the model interface, the buffered base, parsed configurations,
// the architecture registry and the model-file loaders.

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zef
{
// Single-precision, column-major: one row per channel, one column per frame.
using Matrix = Eigen::MatrixXf;
using MatrixRef = Eigen::Ref<Eigen::MatrixXf>;
using ConstMatrixRef = Eigen::Ref<const Eigen::MatrixXf>;

// Every layer reads its weights front to back through one cursor into the model's flat weight list.
using WeightsIterator = std::vector<float>::const_iterator;

class DSP
{
public:
    DSP(int in_channels, int out_channels, double expected_sample_rate);
    virtual ~DSP() = default;

    // Runs silence through the model; see prewarm_samples. Loader thread (allocates).
    virtual void prewarm();
    // Input and output hold one array per channel and may be the same arrays. Audio thread, never
    // blocks; allocates nothing after reset. Models split blocks longer than the last reset's size
    // into chunks (split_oversized_block).
    virtual void process(float** input, float** output, int num_frames);
    virtual int prewarm_samples() { return 0; }
    // Sizes scratch storage for max_buffer_size frames, clears history and, when enabled, prewarms.
    // Loader thread (allocates).
    virtual void reset(double sample_rate, int max_buffer_size);
    virtual void set_prewarm_on_reset(bool prewarm) { prewarm_on_reset_ = prewarm; }
    virtual void set_max_buffer_size(int max_buffer_size) { max_buffer_size_ = max_buffer_size; }

    [[nodiscard]] bool has_loudness() const { return has_loudness_; }
    [[nodiscard]] double loudness() const;
    void set_loudness(double loudness);
    void set_input_level(double level_dbu);
    void set_output_level(double level_dbu);
    [[nodiscard]] bool has_input_level() const { return has_input_level_; }
    [[nodiscard]] float input_level() const { return input_level_; }
    [[nodiscard]] bool has_output_level() const { return has_output_level_; }
    [[nodiscard]] float output_level() const { return output_level_; }
    [[nodiscard]] double expected_sample_rate() const { return expected_sample_rate_; }
    [[nodiscard]] bool has_external_sample_rate() const { return has_external_sample_rate_; }
    [[nodiscard]] double external_sample_rate() const { return external_sample_rate_; }
    [[nodiscard]] bool prewarm_on_reset() const { return prewarm_on_reset_; }
    [[nodiscard]] int max_buffer_size() const { return max_buffer_size_; }
    [[nodiscard]] int num_input_channels() const { return in_channels_; }
    [[nodiscard]] int num_output_channels() const { return out_channels_; }

protected:
    // Audio thread. When num_frames exceeds max_buffer_size (and a size was set), runs process on
    // consecutive chunks of at most max_buffer_size frames and returns true; otherwise returns false
    // and the caller processes the block itself. Allocates nothing.
    bool split_oversized_block(float** input, float** output, int num_frames);

    bool has_loudness_ = false;
    double loudness_ = 0.0;
    double expected_sample_rate_ = -1.0;
    bool has_external_sample_rate_ = false;
    double external_sample_rate_ = -1.0;
    int max_buffer_size_ = 0;
    bool prewarm_on_reset_ = true;
    int in_channels_ = 0;
    int out_channels_ = 0;
    bool has_input_level_ = false;
    float input_level_ = 0.0f;
    bool has_output_level_ = false;
    float output_level_ = 0.0f;

private:
    // Per-channel pointers into the current chunk, sized at construction.
    std::vector<float*> chunk_inputs_;
    std::vector<float*> chunk_outputs_;
};

// A model that keeps a per-channel history of its input (Linear, ConvNet).
class Buffer : public DSP
{
public:
    Buffer(int in_channels, int out_channels, int receptive_field, double expected_sample_rate);

    // Also sizes the history for blocks of max_buffer_size frames, so process does not grow it.
    void set_max_buffer_size(int max_buffer_size) override;

    virtual void update_buffers(float** input, int num_frames);
    virtual void rewind_buffers();

    void set_receptive_field(int receptive_field, int input_buffer_size);
    void advance_buffers(int num_frames) { input_buffer_offset_ += num_frames; }

protected:
    // Grows each history (zeroing it) as update_buffers would for a block of num_frames, and reserves
    // the output vectors. Loader thread.
    void prepare_buffers(int num_frames);

    int receptive_field_ = 0;
    int input_buffer_offset_ = 0;
    std::vector<std::vector<float>> input_buffers_;
    std::vector<std::vector<float>> output_buffers_;
};

// An architecture's parsed "config"; builds the model from the flat weight list.
class ModelConfig
{
public:
    virtual ~ModelConfig() = default;
    [[nodiscard]] virtual std::unique_ptr<DSP> create(std::vector<float> weights,
                                                      double expected_sample_rate) = 0;
};

using ConfigParser =
    std::function<std::unique_ptr<ModelConfig>(const nlohmann::json& config, double expected_sample_rate)>;

class ConfigParserRegistry
{
public:
    static ConfigParserRegistry& instance();

    void register_parser(const std::string& name, ConfigParser parser);
    [[nodiscard]] bool has_parser(const std::string& name) const;
    [[nodiscard]] std::unique_ptr<ModelConfig> parse(const std::string& name, const nlohmann::json& config,
                                                     double expected_sample_rate) const;

private:
    std::unordered_map<std::string, ConfigParser> parsers_;
};

struct ConfigParserRegistrar
{
    ConfigParserRegistrar(const std::string& name, ConfigParser parser);
};

enum class SupportLevel
{
    unsupported = 0,
    partially_supported = 1,
    supported = 2
};

class IVersionSupportChecker
{
public:
    virtual ~IVersionSupportChecker() = default;
    [[nodiscard]] virtual SupportLevel check(const std::string& version) const = 0;
};

struct Version
{
    int major = 0;
    int minor = 0;
    int patch = 0;
};

struct ModelFileData
{
    std::string version;
    std::string architecture;
    nlohmann::json config;
    nlohmann::json metadata;
    std::vector<float> weights;
    double expected_sample_rate = -1.0;
};

// Makes sure every built-in architecture is registered. Cheap after the first call; any thread.
void register_builtin_config_parsers();

// Loader thread: build a ready model from a file or an already parsed document. Throw standard
// exceptions with the messages of the model format.
[[nodiscard]] std::unique_ptr<DSP> load_model_file(const std::filesystem::path& path);
[[nodiscard]] std::unique_ptr<DSP> load_model_json(const nlohmann::json& document);
// The text of a model file already in memory, read under the same limits as a file.
[[nodiscard]] std::unique_ptr<DSP> load_model_text(std::string_view text);

void read_model_data(const nlohmann::json& document, ModelFileData& data);
[[nodiscard]] std::unique_ptr<DSP> build_model(ModelFileData data);
[[nodiscard]] std::vector<float> read_weights(const nlohmann::json& document);
// -1 when "sample_rate" is absent; a present rate that is not a finite number of Hz within the
// supported range throws std::invalid_argument.
[[nodiscard]] double read_expected_sample_rate(const nlohmann::json& document);
[[nodiscard]] std::optional<double> metadata_number(const ModelFileData& data, const std::string& key);
void check_model_version(const std::string& version);
[[nodiscard]] Version parse_version(const std::string& version);
} // namespace zef
