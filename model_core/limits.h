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
// Samples of input history (all channels together) a history-keeping model may hold at construction.
inline constexpr std::int64_t max_history_samples = std::int64_t{1} << 27;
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
} // namespace zef::limits
