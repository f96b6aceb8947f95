#include "model_core/limits.h"

#include <stdexcept>

namespace zef::limits
{
std::int64_t check_range(const std::string& what, std::int64_t value, std::int64_t lo, std::int64_t hi)
{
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
        throw std::invalid_argument(what + " (" + std::to_string(groups) + ") must divide the channel counts (" +
                                    std::to_string(in_channels) + ", " + std::to_string(out_channels) + ")");
}

std::int64_t check_lookback(const std::string& what, std::int64_t value)
{
    return check_range(what, value, 0, max_lookback);
}
} // namespace zef::limits
