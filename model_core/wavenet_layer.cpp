/*
 * Builds one WaveNet layer. A dilated convolution of the layer input plus a 1x1 mix of the
 * condition forms a pre-activation z, which goes through a plain, gated or blended activation. The
 * activated top rows feed an optional 1x1 back to channels, whose result is added to the input as
 * the residual output, and an optional 1x1 for the head. Up to eight FiLM points modulate these
 * signals by the condition. validate and count_weights work on LayerParams alone. The constructor,
 * set_weights and set_max_buffer_size must run before process, which takes at most the buffer size
 * in frames.
 */
#include "model_core/wavenet_layer.h"

#include "model_core/conv.h"
#include "model_core/limits.h"
#include "model_core/wavenet_columns.h"

#include <stdexcept>
#include <string>

namespace zef::wavenet
{
namespace
{
std::optional<FiLM> make_film(int condition_size, int channels, const FiLMParams& params)
{
    if (!params.active)
        return std::nullopt;
    return FiLM(condition_size, channels, params);
}

void resize_if_needed(Matrix& matrix, Eigen::Index rows, Eigen::Index cols)
{
    if (matrix.rows() != rows || matrix.cols() != cols)
        matrix.resize(rows, cols);
}
} // namespace

// Takes the per-layer entries at index from each list with at, which throws std::out_of_range when
// index is past a list's end. The other fields are shared by every layer of the array.
LayerParams::LayerParams(const LayerArrayParams& array, std::size_t index)
    : condition_size(array.condition_size)
    , channels(array.channels)
    , bottleneck(array.bottleneck)
    , kernel_size(array.kernel_sizes.at(index))
    , dilation(array.dilations.at(index))
    , activation(array.activation_configs.at(index))
    , gating_mode(array.gating_modes.at(index))
    , groups_input(array.groups_input)
    , groups_input_mixin(array.groups_input_mixin)
    , layer1x1(array.layer1x1)
    , head1x1(array.head1x1)
    , secondary_activation(array.secondary_activation_configs.at(index))
    , conv_pre_film(array.conv_pre_film)
    , conv_post_film(array.conv_post_film)
    , input_mixin_pre_film(array.input_mixin_pre_film)
    , input_mixin_post_film(array.input_mixin_post_film)
    , activation_pre_film(array.activation_pre_film)
    , activation_post_film(array.activation_post_film)
    , layer1x1_post_film(array.layer1x1_post_film)
    , head1x1_post_film(array.head1x1_post_film)
{
}

int LayerParams::conv_rows() const
{
    // Gated and blended layers need twice the rows: the top bottleneck rows carry the signal and
    // the bottom ones carry the gate or blend weight.
    return gating_mode == GatingMode::none ? bottleneck : 2 * bottleneck;
}

void WaveNetLayer::validate(const LayerParams& p)
{
    // Widened to 64 bits, so doubling bottleneck or multiplying kernel size by dilation cannot
    // overflow before the limits below reject a value.
    const std::int64_t channels = p.channels;
    const std::int64_t bottleneck = p.bottleneck;
    const std::int64_t conv_rows = p.gating_mode == GatingMode::none ? bottleneck : 2 * bottleneck;
    const std::int64_t condition = p.condition_size;

    // Runs each convolution's group checks and the constructor's shape rules, then the size
    // limits, all before any buffer is allocated.
    check_conv_groups(channels, conv_rows, p.groups_input);
    if (p.kernel_size < 0 || p.dilation < 0)
        throw std::invalid_argument("Kernel size and dilation must not be negative");
    check_conv_groups(condition, conv_rows, p.groups_input_mixin);
    if (p.layer1x1.active)
        check_conv_groups(bottleneck, channels, p.layer1x1.groups);
    else
    {
        if (bottleneck != channels)
            throw std::invalid_argument("When layer1x1.active is false, bottleneck (" +
                                        std::to_string(bottleneck) + ") must equal channels (" +
                                        std::to_string(channels) + ")");
        if (p.layer1x1_post_film.active)
            throw std::invalid_argument("layer1x1_post_film cannot be active when layer1x1 is not active");
    }
    if (p.head1x1.active)
        check_conv_groups(bottleneck, p.head1x1.out_channels, p.head1x1.groups);
    else if (p.head1x1_post_film.active)
        throw std::invalid_argument("Do not use post-head 1x1 FiLM if there is no head 1x1");
    if (p.gating_mode != GatingMode::none && bottleneck <= 0)
        throw std::invalid_argument("GatingActivation: number of input channels must be positive");

    // Each active FiLM must fit the rows of the signal it modulates. With bottleneck 8 and gating,
    // the conv-output and activation-input points see 16 rows and the post-activation point sees
    // 8.
    const std::pair<const FiLMParams&, std::int64_t> films[] = {
        {p.conv_pre_film, channels},         {p.conv_post_film, conv_rows},
        {p.input_mixin_pre_film, condition}, {p.input_mixin_post_film, conv_rows},
        {p.activation_pre_film, conv_rows},  {p.activation_post_film, bottleneck},
        {p.layer1x1_post_film, channels},    {p.head1x1_post_film, p.head1x1.out_channels}};
    for (const auto& [film, rows] : films)
        if (film.active)
            FiLM::check_shape(condition, rows, film);

    // Sizes from an untrusted file: all positive and of a size we are willing to allocate.
    limits::check_channels("channels", channels);
    limits::check_channels("bottleneck", bottleneck);
    limits::check_channels("condition_size", condition);
    // The look-back is (kernel_size - 1) * dilation, so kernel size 3 with dilation 4 reaches back
    // 8 frames.
    limits::check_range("kernel_size", p.kernel_size, 1, limits::max_lookback + 1);
    limits::check_range("dilation", p.dilation, 1, limits::max_lookback);
    limits::check_lookback("Layer look-back", (std::int64_t{p.kernel_size} - 1) * p.dilation);
    if (p.head1x1.active)
        limits::check_channels("head1x1.out_channels", p.head1x1.out_channels);

    // A per-channel slope list must match the rows each activation sees.
    activations::check_rows(p.activation, bottleneck, "Layer activation");
    // Only gated and blended layers use the secondary activation, so a plain layer's secondary
    // setting is not checked.
    if (p.gating_mode != GatingMode::none)
        activations::check_rows(p.secondary_activation, bottleneck, "Layer secondary activation");
}

std::int64_t WaveNetLayer::count_weights(const LayerParams& p)
{
    const std::int64_t conv_rows = p.conv_rows();
    // Counts the parts the constructor builds, with the same arguments, so the total matches what
    // set_weights consumes.
    std::int64_t count =
        DilatedConv::count_weights(p.channels, conv_rows, p.kernel_size, true, p.groups_input);
    count += PointwiseConv::count_weights(p.condition_size, conv_rows, false, p.groups_input_mixin);
    if (p.layer1x1.active)
        count += PointwiseConv::count_weights(p.bottleneck, p.channels, true, p.layer1x1.groups);
    if (p.head1x1.active)
        count += PointwiseConv::count_weights(p.bottleneck, p.head1x1.out_channels, true, p.head1x1.groups);
    const std::pair<const FiLMParams&, std::int64_t> films[] = {
        {p.conv_pre_film, p.channels},
        {p.conv_post_film, conv_rows},
        {p.input_mixin_pre_film, p.condition_size},
        {p.input_mixin_post_film, conv_rows},
        {p.activation_pre_film, conv_rows},
        {p.activation_post_film, p.bottleneck},
        {p.layer1x1_post_film, p.channels},
        {p.head1x1_post_film, p.head1x1.out_channels}};
    for (const auto& [film, rows] : films)
        if (film.active)
            count += FiLM::count_weights(p.condition_size, rows, film);
    return count;
}

WaveNetLayer::WaveNetLayer(const LayerParams& p)
    : conv_(p.channels, p.conv_rows(), p.kernel_size, p.dilation, true, p.groups_input)
    , input_mixin_(p.condition_size, p.conv_rows(), false, p.groups_input_mixin)
    , activation_(activations::make_activation(p.activation))
    , gating_mode_(p.gating_mode)
    , bottleneck_(p.bottleneck)
{
    // Repeated from validate, so a layer built directly still refuses these shapes.
    if (p.layer1x1.active)
        layer1x1_.emplace(p.bottleneck, p.channels, true, p.layer1x1.groups);
    else
    {
        if (p.bottleneck != p.channels)
            throw std::invalid_argument("When layer1x1.active is false, bottleneck (" +
                                        std::to_string(p.bottleneck) + ") must equal channels (" +
                                        std::to_string(p.channels) + ")");
        if (p.layer1x1_post_film.active)
            throw std::invalid_argument("layer1x1_post_film cannot be active when layer1x1 is not active");
    }
    if (p.head1x1.active)
        head1x1_.emplace(p.bottleneck, p.head1x1.out_channels, true, p.head1x1.groups);
    else if (p.head1x1_post_film.active)
        throw std::invalid_argument("Do not use post-head 1x1 FiLM if there is no head 1x1");

    // The layer's primary activation is handed to the gating or blending step, which applies it to
    // the top half of z.
    if (p.gating_mode == GatingMode::gated)
        gating_.emplace(activation_, activations::make_activation(p.secondary_activation), p.bottleneck);
    else if (p.gating_mode == GatingMode::blended)
        blending_.emplace(activation_, activations::make_activation(p.secondary_activation), p.bottleneck);

    const int conv_rows = p.conv_rows();
    conv_pre_film_ = make_film(p.condition_size, p.channels, p.conv_pre_film);
    conv_post_film_ = make_film(p.condition_size, conv_rows, p.conv_post_film);
    input_mixin_pre_film_ = make_film(p.condition_size, p.condition_size, p.input_mixin_pre_film);
    input_mixin_post_film_ = make_film(p.condition_size, conv_rows, p.input_mixin_post_film);
    activation_pre_film_ = make_film(p.condition_size, conv_rows, p.activation_pre_film);
    activation_post_film_ = make_film(p.condition_size, p.bottleneck, p.activation_post_film);
    layer1x1_post_film_ = make_film(p.condition_size, p.channels, p.layer1x1_post_film);
    // The head-side FiLM is given head1x1.out_channels rows. The constructor has already thrown
    // above if this FiLM is active without a head 1x1.
    head1x1_post_film_ = make_film(p.condition_size, p.head1x1.out_channels, p.head1x1_post_film);

    // Both buffers start with no columns; set_max_buffer_size gives them their width before
    // process can run.
    z_.setZero(conv_rows, 0);
    output_.setZero(p.channels, 0);
}

void WaveNetLayer::set_weights(WeightsIterator& weights)
{
    // Weights are read in this fixed order: dilated convolution, input mixin, layer 1x1, head 1x1,
    // then each active FiLM in the listed order. count_weights must give the same total.
    conv_.set_weights(weights);
    input_mixin_.set_weights(weights);
    if (layer1x1_)
        layer1x1_->set_weights(weights);
    if (head1x1_)
        head1x1_->set_weights(weights);
    for (auto* film :
         {&conv_pre_film_, &conv_post_film_, &input_mixin_pre_film_, &input_mixin_post_film_,
          &activation_pre_film_, &activation_post_film_, &layer1x1_post_film_, &head1x1_post_film_})
        if (*film)
            (*film)->set_weights(weights);
}

void WaveNetLayer::set_max_buffer_size(int max_buffer_size)
{
    conv_.set_max_buffer_size(max_buffer_size);
    input_mixin_.set_max_buffer_size(max_buffer_size);
    if (layer1x1_)
        layer1x1_->set_max_buffer_size(max_buffer_size);
    if (head1x1_)
        head1x1_->set_max_buffer_size(max_buffer_size);
    // Keeps the row counts set at construction and changes only the column count.
    resize_if_needed(z_, z_.rows(), max_buffer_size);
    resize_if_needed(output_, output_.rows(), max_buffer_size);
    for (auto* film :
         {&conv_pre_film_, &conv_post_film_, &input_mixin_pre_film_, &input_mixin_post_film_,
          &activation_pre_film_, &activation_post_film_, &layer1x1_post_film_, &head1x1_post_film_})
        if (*film)
            (*film)->set_max_buffer_size(max_buffer_size);
}

void WaveNetLayer::process(const ConstMatrixRef& input, const ConstMatrixRef& condition,
                           int num_frames) noexcept
{
    const int n = num_frames;

    // A pre-convolution FiLM writes the modulated input to its own buffer, which leaves the
    // caller's input unchanged for the residual sum below.
    if (conv_pre_film_)
    {
        conv_pre_film_->apply(input, condition, n);
        conv_.process(conv_pre_film_->get_output(), n);
    }
    else
        conv_.process(input, n);
    if (conv_post_film_)
        conv_post_film_->apply_in_place(conv_.get_output(), condition, n);

    if (input_mixin_pre_film_)
    {
        // The condition modulates itself here, with condition_size rows.
        input_mixin_pre_film_->apply(condition, condition, n);
        input_mixin_.process(input_mixin_pre_film_->get_output(), n);
    }
    else
        input_mixin_.process(condition, n);
    if (input_mixin_post_film_)
        input_mixin_post_film_->apply_in_place(input_mixin_.get_output(), condition, n);

    // z is the pre-activation sum, and only its first n columns are valid for this call.
    columns::add(z_, conv_.get_output(), input_mixin_.get_output(), n);
    if (activation_pre_film_)
        activation_pre_film_->apply_in_place(z_, condition, n);

    // After the activation the layer's signal is the top `bottleneck` rows of z.
    auto activated = z_.topRows(bottleneck_);
    switch (gating_mode_)
    {
    case GatingMode::none:
        // Without gating, z has exactly bottleneck rows, so activating all of them leaves the
        // signal in place as the top rows.
        activation_->apply(MatrixRef(z_.leftCols(n)));
        break;
    case GatingMode::gated:
        // Gating and blending read both halves of z and write the result into its top half. They
        // copy each column first, so this overlap is allowed.
        gating_->apply(z_, activated, n);
        break;
    case GatingMode::blended:
        blending_->apply(z_, activated, n);
        break;
    }
    if (activation_post_film_)
        activation_post_film_->apply_in_place(activated, condition, n);

    if (layer1x1_)
    {
        layer1x1_->process(activated, n);
        if (layer1x1_post_film_)
            layer1x1_post_film_->apply_in_place(layer1x1_->get_output(), condition, n);
        // Residual path: output is input plus the 1x1 result. With no layer 1x1, bottleneck equals
        // channels and output is a plain copy of the input, so the activated signal does not reach
        // it.
        columns::add(output_, input, layer1x1_->get_output(), n);
    }
    else
        columns::copy(output_, input, n);

    if (head1x1_)
    {
        // The head 1x1 reads the same activated rows as the layer 1x1, not the residual output.
        head1x1_->process(activated, n);
        if (head1x1_post_film_)
            head1x1_post_film_->apply_in_place(head1x1_->get_output(), condition, n);
    }
}

Eigen::Block<const Matrix> WaveNetLayer::get_head_output(int num_frames) const
{
    // The head reads the layer's buffers directly instead of a copy of them.
    if (head1x1_)
    {
        const Matrix& head = head1x1_->get_output();
        return Eigen::Block<const Matrix>(head, 0, 0, head.rows(), num_frames);
    }
    // Without a head 1x1, the head sees the activated top bottleneck rows of z. The block points
    // into the layer's buffer, so it holds only until the next process call.
    return Eigen::Block<const Matrix>(z_, 0, 0, bottleneck_, num_frames);
}
} // namespace zef::wavenet
