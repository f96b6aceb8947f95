#pragma once

// Model files are untrusted input: every size a config gives is read wide and checked before
// anything is built from it.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace zef::limits
{
inline constexpr std::uintmax_t max_file_bytes = 64ull * 1024 * 1024;
inline constexpr std::int64_t max_channels = 4096;
inline constexpr std::int64_t max_lookback = 1 << 20;
inline constexpr int max_nesting_depth = 4;
// Sub-models of one container: far more than any size range needs.
inline constexpr std::int64_t max_submodels = 64;
// Nesting of JSON arrays and objects in a model document. Copying a JSON value recurses, so deeper
// documents are refused before anything copies them; real models nest a few dozen levels at most.
inline constexpr int max_json_depth = 64;
// Samples of input history (all channels together) one load may hold at construction: the model and
// every model nested in it together, so a container cannot multiply it by its sub-models.
inline constexpr std::int64_t max_history_samples = std::int64_t{1} << 27;
// Weights of one load, nested models included: what the largest model file can hold.
inline constexpr std::int64_t max_weights = std::int64_t{1} << 25;
// Arrays, objects, keys and strings in one model file. Parsed, each costs some twenty times the bytes
// it takes written, so a file of nothing but "{}" would take gigabytes; real models have thousands.
inline constexpr std::int64_t max_json_nodes = std::int64_t{1} << 20;
// Training rates a model file may give. Hosts size buffers by the ratio of this rate to their own,
// and some models prewarm for a span of it, so an absurd rate would mean absurd allocations.
inline constexpr double min_sample_rate = 1000.0;
inline constexpr double max_sample_rate = 768000.0;
// Levels in a model's metadata (dB and dBu); the host turns them into gains.
inline constexpr double min_loudness_db = -100.0;
inline constexpr double max_loudness_db = 40.0;
inline constexpr double min_level_dbu = -100.0;
inline constexpr double max_level_dbu = 100.0;

// Reads a size from a config value as a 64-bit integer. Values of the wrong JSON type fail with the
// JSON library's type error; fractional numbers and numbers outside the 64-bit range fail with
// std::invalid_argument.
std::int64_t read_size(const nlohmann::json& value, const std::string& what);

// Throws std::invalid_argument("<what> must be between <lo> and <hi>, got <value>") when outside [lo, hi].
std::int64_t check_range(const std::string& what, std::int64_t value, std::int64_t lo, std::int64_t hi);

// A channel count, kernel size, dilation, group count or layer count: at least 1.
inline std::int64_t check_channels(const std::string& what, std::int64_t value)
{
    return check_range(what, value, 1, max_channels);
}

// The groups must divide both channel counts.
void check_groups(const std::string& what, std::int64_t groups, std::int64_t in_channels,
                  std::int64_t out_channels);

// A look-back ((kernel_size - 1) * dilation summed over a stack, or a receptive field).
std::int64_t check_lookback(const std::string& what, std::int64_t value);

// The totals of the load in progress on this thread. The outermost load holds one; nested loads
// add to it. Without one, a model is counted alone.
class LoadTotals
{
public:
    LoadTotals();
    ~LoadTotals();
    LoadTotals(const LoadTotals&) = delete;
    LoadTotals& operator=(const LoadTotals&) = delete;

private:
    friend void add_history(std::int64_t in_channels, std::int64_t samples);
    friend void add_weights(std::int64_t count);
    std::int64_t history = 0;
    std::int64_t weights = 0;
    LoadTotals* outer = nullptr;
};

// Counts a model's input history (samples per channel) towards the load; throws
// std::invalid_argument, before anything is allocated, when the total would pass max_history_samples.
void add_history(std::int64_t in_channels, std::int64_t samples);
// Counts a model's weights towards the load; throws std::invalid_argument past max_weights.
void add_weights(std::int64_t count);
} // namespace zef::limits
