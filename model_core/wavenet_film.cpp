/*
 * Scales a signal per channel and per frame by a 1x1 convolution of the condition, and also adds
 * an offset when shift is set. The convolution's output rows split in two: the first channels_
 * rows are the scales and, with shift, the next channels_ rows are the offsets. apply writes into
 * output_, which set_max_buffer_size must size first. apply_in_place writes back into the signal
 * itself.
 */
#include "model_core/wavenet_film.h"

#include "model_core/conv.h"

namespace zef::wavenet
{
namespace
{
int conv_rows(int channels, const FiLMParams& params)
{
    // With shift the convolution yields twice the rows: for 4 channels, rows 0 to 3 are scales and
    // rows 4 to 7 are offsets.
    return params.shift ? 2 * channels : channels;
}
} // namespace

FiLM::FiLM(int condition_size, int channels, const FiLMParams& params)
    : conv_(condition_size, conv_rows(channels, params), true, params.groups)
    , shift_(params.shift)
    , channels_(channels)
{
}

std::int64_t FiLM::count_weights(std::int64_t condition_size, std::int64_t channels, const FiLMParams& params)
{
    return PointwiseConv::count_weights(condition_size, params.shift ? 2 * channels : channels, true,
                                        params.groups);
}

void FiLM::check_shape(std::int64_t condition_size, std::int64_t channels, const FiLMParams& params)
{
    check_conv_groups(condition_size, params.shift ? 2 * channels : channels, params.groups);
}

void FiLM::set_weights(WeightsIterator& weights)
{
    conv_.set_weights(weights);
}

void FiLM::set_max_buffer_size(int max_buffer_size)
{
    conv_.set_max_buffer_size(max_buffer_size);
    // Reallocates only when the shape changes, so repeated calls with the same size keep the
    // existing buffer.
    if (output_.rows() != channels_ || output_.cols() != max_buffer_size)
        output_.resize(channels_, max_buffer_size);
}

void FiLM::apply(const ConstMatrixRef& signal, const ConstMatrixRef& condition, int num_frames) noexcept
{
    conv_.process(condition, num_frames);
    const Matrix& modulation = conv_.get_output();
    auto out = output_.leftCols(num_frames).array();
    const auto scale = modulation.topLeftCorner(channels_, num_frames).array();
    // Only the first num_frames columns of output_ are written; later columns keep whatever they
    // held before.
    if (shift_)
        out = scale * signal.leftCols(num_frames).array() +
              modulation.block(channels_, 0, channels_, num_frames).array();
    else
        out = scale * signal.leftCols(num_frames).array();
}

void FiLM::apply_in_place(MatrixRef signal, const ConstMatrixRef& condition, int num_frames) noexcept
{
    // Element-wise, so the signal can be its own destination.
    conv_.process(condition, num_frames);
    const Matrix& modulation = conv_.get_output();
    auto target = signal.leftCols(num_frames).array();
    const auto scale = modulation.topLeftCorner(channels_, num_frames).array();
    if (shift_)
        target = scale * target + modulation.block(channels_, 0, channels_, num_frames).array();
    else
        target *= scale;
}
} // namespace zef::wavenet
