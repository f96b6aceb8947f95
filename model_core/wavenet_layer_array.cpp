/*
 * Builds, checks and runs one WaveNet layer array. The static checks, the weight count and the
 * look-back all walk the same per-layer LayerParams built from the array params, so they agree
 * with what the constructor builds. At run time, process rechannels the input and feeds each
 * layer's residual output into the next. It sums every layer's head output onto the preceding
 * array's head signal, or onto zeros, and runs the head convolution on that sum. set_weights reads
 * the rechannel, then each layer in order, then the head, which is the order count_weights adds
 * them in; set_max_buffer_size must come before process.
 */
#include "model_core/wavenet_layer_array.h"

#include "model_core/limits.h"
#include "model_core/wavenet_columns.h"

namespace zef::wavenet
{
int LayerArray::head_rows(const LayerArrayParams& params)
{
    return params.head1x1.active ? params.head1x1.out_channels : params.bottleneck;
}

void LayerArray::validate(const LayerArrayParams& params)
{
    limits::check_channels("input_size", params.input_size);
    for (std::size_t k = 0; k < params.dilations.size(); ++k)
        WaveNetLayer::validate(LayerParams(params, k));
    limits::check_channels("head_size", params.head_size);
    limits::check_range("head kernel_size", params.head_kernel_size, 1, limits::max_lookback + 1);
    limits::check_range("head_dilation", params.head_dilation, 1, limits::max_lookback);
    (void)limits::check_lookback("Layer array look-back", lookback(params));
}

std::int64_t LayerArray::lookback(const LayerArrayParams& params)
{
    // Stops adding once past the limit, so a long list of long look-backs cannot overflow.
    std::int64_t total = (std::int64_t{params.head_kernel_size} - 1) * params.head_dilation;
    // The limit is tested before each addition, so the total can pass max_lookback by at most one
    // layer's term, and check_lookback in validate then rejects it.
    for (std::size_t k = 0; k < params.dilations.size() && total <= limits::max_lookback; ++k)
        total += (std::int64_t{params.kernel_sizes[k]} - 1) * params.dilations[k];
    return total;
}

std::int64_t LayerArray::count_weights(const LayerArrayParams& params)
{
    std::int64_t count = PointwiseConv::count_weights(params.input_size, params.channels, false, 1);
    for (std::size_t k = 0; k < params.dilations.size(); ++k)
        count += WaveNetLayer::count_weights(LayerParams(params, k));
    count += DilatedConv::count_weights(head_rows(params), params.head_size, params.head_kernel_size,
                                        params.head_bias, 1);
    return count;
}

LayerArray::LayerArray(const LayerArrayParams& params)
    : rechannel_(params.input_size, params.channels, false, 1)
    , head_(head_rows(params), params.head_size, params.head_kernel_size, params.head_dilation,
            params.head_bias, 1)
    , head_rows_(head_rows(params))
    , channels_(params.channels)
{
    layers_.reserve(params.dilations.size());
    for (std::size_t k = 0; k < params.dilations.size(); ++k)
        layers_.emplace_back(LayerParams(params, k));
    // Zero columns until set_max_buffer_size sizes it, so process needs that call first and
    // num_frames no larger than the width given.
    head_accumulator_.setZero(head_rows_, 0);
}

void LayerArray::set_weights(WeightsIterator& weights)
{
    rechannel_.set_weights(weights);
    for (auto& layer : layers_)
        layer.set_weights(weights);
    head_.set_weights(weights);
}

void LayerArray::set_max_buffer_size(int max_buffer_size)
{
    rechannel_.set_max_buffer_size(max_buffer_size);
    head_.set_max_buffer_size(max_buffer_size);
    for (auto& layer : layers_)
        layer.set_max_buffer_size(max_buffer_size);
    // Eigen's resize does not keep the old contents; that is harmless here because process
    // overwrites the columns it uses before summing.
    if (head_accumulator_.cols() != max_buffer_size)
        head_accumulator_.resize(head_rows_, max_buffer_size);
}

void LayerArray::process(const ConstMatrixRef& input, const ConstMatrixRef& condition,
                         const Matrix* head_input, int num_frames) noexcept
{
    const int n = num_frames;
    // Starting the sum from the preceding array's head output chains the head signal from one
    // array to the next.
    if (head_input != nullptr)
        columns::copy(head_accumulator_, *head_input, n);
    else
        head_accumulator_.leftCols(n).setZero();

    rechannel_.process(input, n);
    // A pointer rather than a copy: each layer reads the preceding layer's output matrix in place.
    const Matrix* layer_input = &rechannel_.get_output();
    for (auto& layer : layers_)
    {
        layer.process(*layer_input, condition, n);
        columns::accumulate(head_accumulator_, layer.get_head_output(n), n);
        layer_input = &layer.get_output();
    }
    head_.process(head_accumulator_, n);
}
} // namespace zef::wavenet
