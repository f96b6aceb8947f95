/*
 * Range checks that throw std::invalid_argument with readable messages, plus per-load budgets for
 * input history and weights. Each LoadTotals becomes its thread's current load and restores the
 * previous one when destroyed, so they must be destroyed in reverse order of creation. add_history
 * and add_weights charge the innermost one, or check only the single request when none exists.
 * read_size turns a JSON number into int64 and accepts whole floats.
 */
#include "model_core/limits.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace zef::limits
{
std::int64_t check_range(const std::string& what, std::int64_t value, std::int64_t lo, std::int64_t hi)
{
    // Both bounds are inclusive; the value is returned so calls can be chained inside
    // initialisers.
    if (value < lo || value > hi)
        throw std::invalid_argument(what + " must be between " + std::to_string(lo) + " and " +
                                    std::to_string(hi) + ", got " + std::to_string(value));
    return value;
}

void check_groups(const std::string& what, std::int64_t groups, std::int64_t in_channels,
                  std::int64_t out_channels)
{
    check_channels(what, groups);
    if (in_channels % groups != 0 || out_channels % groups != 0)
        throw std::invalid_argument(what + " (" + std::to_string(groups) +
                                    ") must divide the channel counts (" + std::to_string(in_channels) +
                                    ", " + std::to_string(out_channels) + ")");
}

std::int64_t check_lookback(const std::string& what, std::int64_t value)
{
    return check_range(what, value, 0, max_lookback);
}

namespace
{
// Per thread, so loads on different threads keep separate totals.
thread_local LoadTotals* current_load = nullptr;
} // namespace

LoadTotals::LoadTotals()
    : outer(current_load)
{
    current_load = this;
}

LoadTotals::~LoadTotals()
{
    current_load = outer;
}

void add_history(std::int64_t in_channels, std::int64_t samples)
{
    // An int channel count times a history of at most 32 * max_lookback samples fits 64 bits.
    const std::int64_t before = current_load != nullptr ? current_load->history : 0;
    const std::int64_t added = in_channels * samples;
    // Written as added > limit - before so the check never forms a sum beyond the limit.
    if (added > max_history_samples - before)
    {
        std::string message = "Input history of " + std::to_string(in_channels) + " channels x " +
                              std::to_string(samples) + " samples exceeds the limit of " +
                              std::to_string(max_history_samples) + " samples";
        if (before > 0)
            message +=
                " (" + std::to_string(before) + " samples are already held by other models of this file)";
        throw std::invalid_argument(message);
    }
    // Without an active LoadTotals nothing is recorded, so separate calls are not summed.
    if (current_load != nullptr)
        current_load->history = before + added;
}

void add_weights(std::int64_t count)
{
    const std::int64_t before = current_load != nullptr ? current_load->weights : 0;
    if (count > max_weights - before)
    {
        std::string message = std::to_string(count) + " weights exceed the limit of " +
                              std::to_string(max_weights) + " weights";
        if (before > 0)
            message +=
                " (" + std::to_string(before) + " weights are already held by other models of this file)";
        throw std::invalid_argument(message);
    }
    if (current_load != nullptr)
        current_load->weights = before + count;
}

std::int64_t read_size(const nlohmann::json& value, const std::string& what)
{
    if (value.is_number_unsigned())
    {
        const auto unsigned_value = value.get<std::uint64_t>();
        // Values above the int64 maximum would not fit the result, so they are rejected before the
        // cast.
        if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw std::invalid_argument(what + " is out of range: " + std::to_string(unsigned_value));
        return static_cast<std::int64_t>(unsigned_value);
    }
    if (value.is_number_float())
    {
        // 2^63 itself is not representable as int64; anything at or beyond it is out of range.
        const double number = value.get<double>();
        // 3.0 returns 3, while 2.5, NaN, infinity and any magnitude of 2^63 or more throw; whole
        // negatives such as -4.0 pass and are left to the callers' range checks.
        if (!std::isfinite(number) || std::abs(number) >= 9.2233720368547758e18 ||
            std::trunc(number) != number)
        {
            std::ostringstream text;
            text << what << " must be a whole number, got " << number;
            throw std::invalid_argument(text.str());
        }
        return static_cast<std::int64_t>(number);
    }
    // Integers convert; every other type raises the JSON library's type error.
    return value.get<std::int64_t>();
}
} // namespace zef::limits
