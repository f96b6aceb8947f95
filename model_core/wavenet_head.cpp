/*
 * Builds the post-stack head as a chain of convolutions, each preceded by the same kind of
 * activation. Static functions check a HeadParams, count its weights and give its look-back
 * without building anything. The first convolution takes in_channels rows, the last gives
 * out_channels, and any in between use channels. Processing activates the caller's matrix in
 * place, then each convolution's output in turn, so the result is read through get_output.
 */
#include "model_core/wavenet_head.h"

#include "model_core/limits.h"

#include <stdexcept>

namespace zef::wavenet
{
namespace
{
std::int64_t conv_in(const HeadParams& params, std::size_t index)
{
    return index == 0 ? params.in_channels : params.channels;
}

std::int64_t conv_out(const HeadParams& params, std::size_t index)
{
    // With in_channels 16, channels 8, out_channels 1 and three kernel sizes, the convolutions map
    // 16 to 8, 8 to 8 and 8 to 1. A single kernel size maps in_channels straight to out_channels.
    return index + 1 == params.kernel_sizes.size() ? params.out_channels : params.channels;
}

void check_kernel_sizes(const HeadParams& params)
{
    if (params.kernel_sizes.empty())
        throw std::runtime_error("WaveNet Head: kernel_sizes must be non-empty");
    for (const int taps : params.kernel_sizes)
        if (taps < 1)
            throw std::runtime_error("WaveNet Head: kernel_sizes entries must be >= 1");
}
} // namespace

void WaveNetHead::validate(const HeadParams& params)
{
    check_kernel_sizes(params);
    if (!activations::make_activation(params.activation))
        throw std::runtime_error("WaveNet Head: unsupported activation for post-stack head");
    limits::check_channels("head in_channels", params.in_channels);
    // A convolution only uses channels when there are at least two of them, so channels is checked
    // only in that case.
    if (params.kernel_sizes.size() > 1)
        limits::check_channels("head channels", params.channels);
    limits::check_channels("head out_channels", params.out_channels);
    (void)limits::check_lookback("Head look-back", lookback(params));
    // Each activation sees the rows its convolution takes in.
    for (std::size_t j = 0; j < params.kernel_sizes.size(); ++j)
        activations::check_rows(params.activation, conv_in(params, j), "Head activation");
}

std::int64_t WaveNetHead::lookback(const HeadParams& params)
{
    std::int64_t total = 0;
    // Stops adding once the total passes the limit, so check_lookback still rejects it. Kernel
    // sizes 3 and 2 give 2 + 1 = 3.
    for (std::size_t j = 0; j < params.kernel_sizes.size() && total <= limits::max_lookback; ++j)
        total += std::int64_t{params.kernel_sizes[j]} - 1;
    return total;
}

std::int64_t WaveNetHead::count_weights(const HeadParams& params)
{
    std::int64_t count = 0;
    for (std::size_t j = 0; j < params.kernel_sizes.size(); ++j)
        count += DilatedConv::count_weights(conv_in(params, j), conv_out(params, j), params.kernel_sizes[j],
                                            true, 1);
    return count;
}

WaveNetHead::WaveNetHead(const HeadParams& params)
{
    check_kernel_sizes(params);
    for (std::size_t j = 0; j < params.kernel_sizes.size(); ++j)
    {
        auto activation = activations::make_activation(params.activation);
        if (!activation)
            throw std::runtime_error("WaveNet Head: unsupported activation for post-stack head");
        activations_.push_back(std::move(activation));
        convs_.emplace_back(static_cast<int>(conv_in(params, j)), static_cast<int>(conv_out(params, j)),
                            params.kernel_sizes[j], 1, true, 1);
    }
}

void WaveNetHead::set_weights(WeightsIterator& weights)
{
    for (auto& conv : convs_)
        conv.set_weights(weights);
}

void WaveNetHead::set_max_buffer_size(int max_buffer_size)
{
    for (auto& conv : convs_)
        conv.set_max_buffer_size(max_buffer_size);
}

void WaveNetHead::process(Matrix& input, int num_frames) noexcept
{
    Matrix* signal = &input;
    for (std::size_t j = 0; j < convs_.size(); ++j)
    {
        // Activations run in place: first on the caller's input, then on each earlier
        // convolution's output buffer.
        activations_[j]->apply(MatrixRef(signal->leftCols(num_frames)));
        convs_[j].process(*signal, num_frames);
        signal = &convs_[j].get_output();
    }
}
} // namespace zef::wavenet
