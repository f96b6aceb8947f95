/*
 * Parses, sizes and runs a stack of two-tap dilated convolution stages followed by a 1x1 head.
 * parse_config checks the JSON sizes, group divisibility and summed look-back. create builds a
 * ConvNet, whose constructor checks the weight count before its Buffer base allocates history. It
 * then passes one weight cursor through every stage and the head, in the order the file stores
 * them. Each process call copies the block into the history, feeds every stage the previous
 * stage's output and writes the head's rows out.
 */
#include "model_core/convnet.h"

#include "model_core/limits.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace zef::convnet
{
namespace
{
constexpr int kernel_size = 2;

// Throws unless groups divides both counts; in_channels 6, out_channels 4 and groups 4 fail on the
// first test with the in_channels message.
void check_divisible(std::int64_t in_channels, std::int64_t out_channels, std::int64_t groups)
{
    // The texts of the convolution layer, raised before anything is allocated.
    if (in_channels % groups != 0)
        throw std::runtime_error("in_channels (" + std::to_string(in_channels) +
                                 ") must be divisible by numGroups (" + std::to_string(groups) + ")");
    if (out_channels % groups != 0)
        throw std::runtime_error("out_channels (" + std::to_string(out_channels) +
                                 ") must be divisible by numGroups (" + std::to_string(groups) + ")");
}

// Runs before the base allocates its history, so a wrong weight count fails cheaply.
int checked_receptive_field(const ConvNetConfig& config, const std::vector<float>& weights)
{
    // The ConvNet member initialiser calls this, so these checks also cover configs whose public
    // fields were filled in without parse_config. The empty test also keeps max_element from
    // returning an end iterator that the last line would dereference.
    if (config.dilations.empty())
        throw std::invalid_argument("ConvNet: \"dilations\" must list at least one stage");
    check_divisible(config.in_channels, config.channels, config.groups);
    check_divisible(config.channels, config.channels, config.groups);
    activations::check_rows(config.activation, config.channels, "ConvNet");
    if (static_cast<std::int64_t>(weights.size()) != config.count_weights())
        throw std::runtime_error("Didn't touch all the weights when initializing ConvNet");
    // The largest dilation becomes the Buffer's receptive field; for dilations {1, 2, 4, 8} it is
    // 8, so the base asks for 32 x 8 = 256 history samples per input channel.
    return *std::max_element(config.dilations.begin(), config.dilations.end());
}
} // namespace

// ---------------------------------------------------------------- configuration

std::unique_ptr<ConvNetConfig> parse_config(const nlohmann::json& config, double /*expected_sample_rate*/)
{
    auto parsed = std::make_unique<ConvNetConfig>();
    // Sizes are read as int64 first, so a whole float such as 16.0 is accepted and negative or
    // huge values reach the channel checks before any narrowing to int.
    const std::int64_t channels = limits::read_size(config.at("channels"), "channels");
    const auto& dilations = config.at("dilations");
    if (!dilations.is_array())
        (void)dilations.get<std::vector<int>>(); // raises the library's "type must be array" error
    std::vector<std::int64_t> dilation_values;
    dilation_values.reserve(dilations.size());
    for (const auto& dilation : dilations)
        dilation_values.push_back(limits::read_size(dilation, "dilation"));
    parsed->batchnorm = config.at("batchnorm").get<bool>();
    parsed->activation = activations::parse_activation_config(config.at("activation"));
    // groups, in_channels and out_channels are optional and default to 1, while config.at throws
    // for a missing channels, dilations, batchnorm or activation.
    const std::int64_t groups =
        config.contains("groups") ? limits::read_size(config.at("groups"), "groups") : 1;
    const std::int64_t in_channels =
        config.contains("in_channels") ? limits::read_size(config.at("in_channels"), "in_channels") : 1;
    const std::int64_t out_channels =
        config.contains("out_channels") ? limits::read_size(config.at("out_channels"), "out_channels") : 1;

    parsed->channels = static_cast<int>(limits::check_channels("channels", channels));
    parsed->groups = static_cast<int>(limits::check_channels("groups", groups));
    parsed->in_channels = static_cast<int>(limits::check_channels("in_channels", in_channels));
    parsed->out_channels = static_cast<int>(limits::check_channels("out_channels", out_channels));
    if (dilation_values.empty())
        throw std::invalid_argument("ConvNet: \"dilations\" must list at least one stage");
    // lookback is the running sum of dilations, checked after every addition; for {1, 2, 4} it
    // goes 1, 3, 7. Each term is at most max_lookback and each partial sum is checked, so the sum
    // never grows past twice that limit.
    std::int64_t lookback = 0;
    for (const std::int64_t dilation : dilation_values)
    {
        limits::check_range("dilation", dilation, 1, limits::max_lookback);
        lookback += dilation; // each two-tap stage looks back by its dilation
        limits::check_lookback("ConvNet look-back", lookback);
        parsed->dilations.push_back(static_cast<int>(dilation));
    }
    check_divisible(in_channels, channels, groups);
    check_divisible(channels, channels, groups);
    return parsed;
}

// Follows the constructors' read order. Each stage adds its bias-free convolution weights, then
// either a batch-norm block or channels values for the convolution's bias, which the stage builds
// only without batch norm. A batch-norm block holds four vectors plus epsilon: 4 x 16 + 1 = 65 for
// 16 channels. The head then adds out_channels x channels weights plus out_channels biases: 1 x 16
// + 1 = 17 for one output.
std::int64_t ConvNetConfig::count_weights() const
{
    std::int64_t count = 0;
    std::int64_t stage_inputs = in_channels;
    for (std::size_t stage = 0; stage < dilations.size(); ++stage)
    {
        count += DilatedConv::count_weights(stage_inputs, channels, kernel_size, false, groups);
        count += batchnorm ? 4 * std::int64_t{channels} + 1 : std::int64_t{channels};
        stage_inputs = channels;
    }
    return count + std::int64_t{out_channels} * channels + out_channels;
}

std::unique_ptr<DSP> ConvNetConfig::create(std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<ConvNet>(*this, weights, expected_sample_rate);
}

// ---------------------------------------------------------------- layers

BatchNormLayer::BatchNormLayer(int channels, WeightsIterator& weights)
{
    const auto read = [&weights, channels]
    {
        Eigen::VectorXf values(channels);
        for (int c = 0; c < channels; ++c)
            values(c) = *weights++;
        return values;
    };
    const Eigen::VectorXf running_mean = read();
    const Eigen::VectorXf running_var = read();
    const Eigen::VectorXf weight = read();
    const Eigen::VectorXf bias = read();
    const float eps = *weights++;
    scale_.resize(channels);
    loc_.resize(channels);
    // Folds the normalisation into one multiply-add: scale = weight / sqrt(eps + var) and loc =
    // bias - mean x scale, giving weight x (x - mean) / sqrt(var + eps) + bias. For example,
    // weight 2, var 3, eps 1, mean 0.5 and bias 1 give scale 1 and loc 0.5.
    for (int c = 0; c < channels; ++c)
    {
        scale_(c) = weight(c) / std::sqrt(eps + running_var(c));
        loc_(c) = bias(c) - running_mean(c) * scale_(c);
    }
}

void BatchNormLayer::process(MatrixRef block) const noexcept
{
    block.array().colwise() *= scale_.array();
    block.colwise() += loc_;
}

ConvNetStage::ConvNetStage(int in_channels, int channels, int dilation, bool batchnorm, int groups,
                           const activations::ActivationConfig& activation, WeightsIterator& weights)
    : conv_(in_channels, channels, kernel_size, dilation, !batchnorm, groups)
    , do_batchnorm_(batchnorm)
{
    // The convolution reads its weights before the batch norm does, matching count_weights; with
    // batch norm on, the convolution has no bias because loc supplies the offset.
    conv_.set_weights(weights);
    if (batchnorm)
        batchnorm_ = BatchNormLayer(channels, weights);
    activation_ = activations::make_activation(activation);
}

void ConvNetStage::process(const ConstMatrixRef& input, int num_frames) noexcept
{
    conv_.process(input, num_frames);
    // The stage works in place on the convolution's output.
    MatrixRef block = conv_.get_output().leftCols(num_frames);
    if (do_batchnorm_)
        batchnorm_.process(block);
    activation_->apply(block);
}

ConvNetHead::ConvNetHead(int channels, int out_channels, WeightsIterator& weights)
    : weight_(out_channels, channels)
    , bias_(out_channels)
{
    // Row-major read: for out_channels 2 and channels 3 the first three weights fill row 0, the
    // next three row 1, and the two biases follow.
    for (int row = 0; row < out_channels; ++row)
        for (int column = 0; column < channels; ++column)
            weight_(row, column) = *weights++;
    for (int row = 0; row < out_channels; ++row)
        bias_(row) = *weights++;
}

void ConvNetHead::set_max_buffer_size(int max_buffer_size)
{
    output_.setZero(weight_.rows(), max_buffer_size);
}

void ConvNetHead::process(const ConstMatrixRef& input, int num_frames) noexcept
{
    auto result = output_.leftCols(num_frames);
    result.noalias() = weight_ * input.leftCols(num_frames);
    result.colwise() += bias_;
}

// ---------------------------------------------------------------- model

ConvNet::ConvNet(const ConvNetConfig& config, const std::vector<float>& weights, double expected_sample_rate)
    : Buffer(config.in_channels, config.out_channels, checked_receptive_field(config, weights),
             expected_sample_rate)
{
    WeightsIterator cursor = weights.begin();
    stages_.reserve(config.dilations.size());
    int stage_inputs = config.in_channels;
    for (const int dilation : config.dilations)
    {
        stages_.emplace_back(stage_inputs, config.channels, dilation, config.batchnorm, config.groups,
                             config.activation, cursor);
        stage_inputs = config.channels;
    }
    head_ = ConvNetHead(config.channels, config.out_channels, cursor);
    // The count was checked up front; this guards the count and the reads against drifting apart.
    if (cursor != weights.end())
        throw std::runtime_error("Didn't touch all the weights when initializing ConvNet");
    // One sample more than the summed dilations; for {1, 2, 4, 8} prewarming runs 16 samples.
    prewarm_samples_ = 1 + std::accumulate(config.dilations.begin(), config.dilations.end(), 0);
}

void ConvNet::set_max_buffer_size(int max_buffer_size)
{
    Buffer::set_max_buffer_size(max_buffer_size);
    for (auto& stage : stages_)
        stage.set_max_buffer_size(max_buffer_size);
    head_.set_max_buffer_size(max_buffer_size);
    block_input_.setZero(in_channels_, max_buffer_size);
}

void ConvNet::process(float** input, float** output, int num_frames)
{
    // Empty or negative blocks write nothing. Longer blocks are cut into chunks, each re-entering
    // this method, and the whole block is then already done.
    if (num_frames <= 0 || split_oversized_block(input, output, num_frames))
        return;
    if (num_frames > block_input_.cols()) // never reset: size for this block (allocates once)
        set_max_buffer_size(num_frames);
    // The input is copied into the history before any output is written, which is what lets input
    // and output share arrays; advance_buffers then moves the offset past this block.
    update_buffers(input, num_frames);
    process_block(output, num_frames);
    advance_buffers(num_frames);
}

void ConvNet::process_block(float** output, int num_frames) noexcept
{
    for (int channel = 0; channel < in_channels_; ++channel)
        block_input_.row(channel).head(num_frames) = Eigen::Map<const Eigen::RowVectorXf>(
            input_buffers_[static_cast<std::size_t>(channel)].data() + input_buffer_offset_, num_frames);

    // A pointer, because the chain moves to a different stage's output matrix at each step.
    const Matrix* stage_input = &block_input_;
    for (auto& stage : stages_)
    {
        stage.process(*stage_input, num_frames);
        stage_input = &stage.get_output();
    }
    head_.process(*stage_input, num_frames);
    const Matrix& result = head_.get_output();
    for (int channel = 0; channel < out_channels_; ++channel)
        Eigen::Map<Eigen::RowVectorXf>(output[channel], num_frames) = result.row(channel).head(num_frames);
}
} // namespace zef::convnet
