/*
 * Checks a convolution's group and channel counts before anything is allocated. It throws
 * std::invalid_argument for a group count below 1 or for negative channels, and std::runtime_error
 * when the groups do not divide a channel count.
 */
#include "model_core/wavenet_shape.h"

#include <stdexcept>
#include <string>

namespace zef::wavenet
{
void check_conv_shape(std::int64_t in_channels, std::int64_t out_channels, std::int64_t num_groups)
{
    // Tested first, so the modulo checks below never divide by zero.
    if (num_groups < 1)
        throw std::invalid_argument("numGroups must be at least 1, got " + std::to_string(num_groups));
    if (in_channels < 0 || out_channels < 0)
        throw std::invalid_argument("Channel counts of a convolution must not be negative");
    if (in_channels % num_groups != 0)
        throw std::runtime_error("in_channels (" + std::to_string(in_channels) +
                                 ") must be divisible by numGroups (" + std::to_string(num_groups) + ")");
    if (out_channels % num_groups != 0)
        throw std::runtime_error("out_channels (" + std::to_string(out_channels) +
                                 ") must be divisible by numGroups (" + std::to_string(num_groups) + ")");
}
} // namespace zef::wavenet
