#pragma once

// Shape checks the WaveNet family runs before it allocates anything, with the texts the
// convolution layers themselves would give.

#include <cstdint>

namespace zef::wavenet
{
// Throws as a convolution of this shape would on construction: a group count below 1, negative
// channel counts, or groups that do not divide both channel counts.
void check_conv_shape(std::int64_t in_channels, std::int64_t out_channels, std::int64_t num_groups);
} // namespace zef::wavenet
