/*
 * Runs a stack of WaveNet layer arrays as a DSP block, optionally fed by a separate condition
 * model and finished by an optional post-stack head. The constructor checks every size the arrays
 * pass to each other and counts the weights the shape needs against the list. Only then does it
 * build the arrays and the head and hand them the list through one shared cursor.
 * set_max_buffer_size sizes the input, condition and head buffers, and while the prepared size is
 * not positive, process writes silence. Each chunk flows from input to condition, then through
 * every array in order, then through the head or the head scale into the output.
 */
#include "model_core/wavenet.h"

#include "model_core/limits.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

namespace zef::wavenet
{
namespace
{
// Runs inside the base-class initializer, before the constructor body, so the empty-list check has
// to live here, since back() needs a non-empty list. With a head configured, the model's outputs
// are the head's out_channels. Otherwise they are the last array's head_size; for example, arrays
// ending in head_size 1 give one output channel. When with_head is set but head is empty, this
// returns head_size and the constructor body throws afterwards.
int output_channels(const std::vector<LayerArrayParams>& layer_arrays, bool with_head,
                    const std::optional<HeadParams>& head)
{
    if (layer_arrays.empty())
        throw std::runtime_error("WaveNet requires at least one layer array");
    if (with_head && head)
        return head->out_channels;
    return layer_arrays.back().head_size;
}

// Leaves a matrix that already has the right shape untouched; a real shape change through Eigen's
// resize does not keep the old values.
void resize_if_needed(Matrix& matrix, Eigen::Index rows, Eigen::Index cols)
{
    if (matrix.rows() != rows || matrix.cols() != cols)
        matrix.resize(rows, cols);
}

std::string text(std::int64_t value)
{
    return std::to_string(value);
}

// Sizes the data flow needs that the written checks leave open.
void check_data_flow(const std::vector<LayerArrayParams>& layer_arrays, int in_channels,
                     bool has_condition_dsp, std::size_t i)
{
    const LayerArrayParams& array = layer_arrays[i];
    const std::string name = "Layer array " + text(static_cast<std::int64_t>(i)) + ": ";
    // The first array reads the model input directly, so its input_size must be the model's
    // channel count.
    if (i == 0 && array.input_size != in_channels)
        throw std::invalid_argument(name + "input_size (" + text(array.input_size) +
                                    ") must equal the model's input channels (" + text(in_channels) + ")");
    // Without a condition model, condition_ is a copy of the input (see compute_condition), so
    // every array must expect in_channels condition rows.
    if (!has_condition_dsp && array.condition_size != in_channels)
        throw std::invalid_argument(name + "condition_size (" + text(array.condition_size) +
                                    ") must equal the model's input channels (" + text(in_channels) +
                                    ") when there is no condition model");
    if (i > 0)
    {
        const LayerArrayParams& previous = layer_arrays[i - 1];
        // A later array receives the preceding array's head output and layer output, so both of
        // those widths must line up with what this array expects.
        if (LayerArray::head_rows(array) != previous.head_size)
            throw std::invalid_argument(name + "head rows (" + text(LayerArray::head_rows(array)) +
                                        ") must equal the preceding array's head_size (" +
                                        text(previous.head_size) + ")");
        if (array.input_size != previous.channels)
            throw std::invalid_argument(name + "input_size (" + text(array.input_size) +
                                        ") must equal the preceding array's channels (" +
                                        text(previous.channels) + ")");
    }
}
} // namespace

// Adds each array's count and the head's count on top of one for the head scale. For example, two
// arrays needing 100 and 50 weights and a head needing 20 give 171.
std::int64_t WaveNet::count_weights(const std::vector<LayerArrayParams>& layer_arrays,
                                    const std::optional<HeadParams>& head)
{
    std::int64_t count = 1; // the head scale
    for (const auto& array : layer_arrays)
        count += LayerArray::count_weights(array);
    if (head)
        count += WaveNetHead::count_weights(*head);
    return count;
}

WaveNet::WaveNet(int in_channels, const std::vector<LayerArrayParams>& layer_arrays, float head_scale,
                 bool with_head, std::optional<HeadParams> head, const std::vector<float>& weights,
                 std::unique_ptr<DSP> condition_dsp, double expected_sample_rate)
    : DSP(in_channels, output_channels(layer_arrays, with_head, head), expected_sample_rate)
    , condition_dsp_(std::move(condition_dsp))
    , head_scale_(head_scale)
{
    // The condition model reads the same input channels as this model, so the two counts must
    // agree.
    if (condition_dsp_ && condition_dsp_->num_input_channels() != in_channels)
        throw std::runtime_error("input channels of WaveNet (" + text(in_channels) +
                                 ") don't match input channels of condition DSP (" +
                                 text(condition_dsp_->num_input_channels()) + "!\n");

    if (with_head)
    {
        if (!head)
            throw std::runtime_error("WaveNet: with_head is true but head configuration is missing");
        if (head->in_channels != layer_arrays.back().head_size)
            throw std::runtime_error("WaveNet head in_channels (" + text(head->in_channels) +
                                     ") must match last layer array head_size (" +
                                     text(layer_arrays.back().head_size) + ")");
        WaveNetHead::validate(*head);
    }
    else if (head)
        throw std::runtime_error("WaveNet: head configuration provided but with_head is false");

    for (std::size_t i = 0; i < layer_arrays.size(); ++i)
    {
        const LayerArrayParams& array = layer_arrays[i];
        // Every array reads the condition model's output rows, so each condition_size must equal
        // that model's output count.
        if (condition_dsp_ && condition_dsp_->num_output_channels() != array.condition_size)
            throw std::runtime_error("condition_size of layer " + text(static_cast<std::int64_t>(i)) + " (" +
                                     text(array.condition_size) +
                                     ") doesn't match output channels of condition DSP (" +
                                     text(condition_dsp_->num_output_channels()) + "!\n");
        LayerArray::validate(array);
        if (i > 0 && array.channels != layer_arrays[i - 1].head_size)
            throw std::runtime_error("channels of layer " + text(static_cast<std::int64_t>(i)) + " (" +
                                     text(array.channels) + ") doesn't match head_size of preceding layer (" +
                                     text(layer_arrays[i - 1].head_size) + "!\n");
        check_data_flow(layer_arrays, in_channels, condition_dsp_ != nullptr, i);
    }

    // The whole stack's look-back bounds the histories and the prewarm.
    std::int64_t lookback = head ? WaveNetHead::lookback(*head) : 0;
    // The sum stops growing once it passes limits::max_lookback, so it cannot overflow however
    // many arrays there are before check_lookback judges the total.
    for (std::size_t i = 0; i < layer_arrays.size() && lookback <= limits::max_lookback; ++i)
        lookback += LayerArray::lookback(layer_arrays[i]);
    (void)limits::check_lookback("WaveNet look-back", lookback);

    // Counted before anything is allocated, so a short or padded list never builds a model.
    const std::int64_t needed = count_weights(layer_arrays, head);
    const auto provided = static_cast<std::int64_t>(weights.size());
    if (needed > provided)
        throw std::runtime_error("Weight mismatch: provided " + text(provided) +
                                 " weights, but the model expects more.");
    if (needed < provided)
        throw std::runtime_error("Weight mismatch: assigned " + text(needed) + " weights, but " +
                                 text(provided) + " were provided.");

    // Arrays are built in file order, and the weight loop below walks them in the same order, so
    // this order fixes where each array's weights sit in the list.
    layer_arrays_.reserve(layer_arrays.size());
    for (const auto& array : layer_arrays)
        layer_arrays_.emplace_back(array);
    if (with_head)
        head_ = std::make_unique<WaveNetHead>(*head);

    // One cursor serves the whole list: every array's weights, then the head's, then the final
    // value, which replaces the head_scale argument given to the constructor.
    WeightsIterator cursor = weights.begin();
    for (auto& array : layer_arrays_)
        array.set_weights(cursor);
    if (head_)
        head_->set_weights(cursor);
    head_scale_ = *cursor++;

    // Without a condition model, one sample is added to the look-back. For example, a look-back of
    // 100 gives 101 samples, while a condition model wanting 10 gives 110. The sum is clamped to
    // INT_MAX.
    const std::int64_t condition_prewarm = condition_dsp_ ? condition_dsp_->prewarm_samples() : 1;
    prewarm_samples_ = static_cast<int>(std::min<std::int64_t>(condition_prewarm + lookback, INT_MAX));

    // Sized once here so that splitting long blocks in process only rewrites these pointers and
    // never allocates.
    chunk_input_.assign(static_cast<std::size_t>(in_channels_), nullptr);
    chunk_output_.assign(static_cast<std::size_t>(out_channels_), nullptr);
    // Only the row count matters now: set_max_buffer_size keeps these rows (the head's
    // in_channels) and sets the columns.
    if (head_)
        head_input_.setZero(head->in_channels, 0);
}

// The condition model follows the same setting, so its own reset prewarms, or does not, along with
// this model.
void WaveNet::set_prewarm_on_reset(bool prewarm)
{
    DSP::set_prewarm_on_reset(prewarm);
    if (condition_dsp_)
        condition_dsp_->set_prewarm_on_reset(prewarm);
}

void WaveNet::reset(double sample_rate, int max_buffer_size)
{
    // A container or slimmable condition model prepares its active sub-model only in its own reset;
    // sizing it alone would leave that sub-model unprepared and the condition signal silent.
    if (condition_dsp_)
        condition_dsp_->reset(sample_rate, max_buffer_size);
    DSP::reset(sample_rate, max_buffer_size);
}

void WaveNet::set_max_buffer_size(int max_buffer_size)
{
    DSP::set_max_buffer_size(max_buffer_size);
    resize_if_needed(input_, in_channels_, max_buffer_size);
    // With a condition model, condition_ holds that model's output rows and the model gets its own
    // staging vectors. Without one, condition_ mirrors the input's in_channels rows.
    if (condition_dsp_)
    {
        condition_dsp_->set_max_buffer_size(max_buffer_size);
        resize_if_needed(condition_, condition_dsp_->num_output_channels(), max_buffer_size);
        const auto frames = static_cast<std::size_t>(max_buffer_size);
        condition_input_.resize(static_cast<std::size_t>(condition_dsp_->num_input_channels()));
        condition_output_.resize(static_cast<std::size_t>(condition_dsp_->num_output_channels()));
        // Pointers are rebuilt after every channel resize, because growing a vector can move its
        // storage and leave older pointers dangling.
        condition_input_pointers_.clear();
        condition_output_pointers_.clear();
        for (auto& channel : condition_input_)
        {
            channel.resize(frames, 0.0f);
            condition_input_pointers_.push_back(channel.data());
        }
        for (auto& channel : condition_output_)
        {
            channel.resize(frames, 0.0f);
            condition_output_pointers_.push_back(channel.data());
        }
    }
    else
        resize_if_needed(condition_, in_channels_, max_buffer_size);
    for (auto& array : layer_arrays_)
        array.set_max_buffer_size(max_buffer_size);
    if (head_)
    {
        head_->set_max_buffer_size(max_buffer_size);
        resize_if_needed(head_input_, head_input_.rows(), max_buffer_size);
    }
}

// Copies only the first num_frames columns; process keeps num_frames within the prepared buffer
// size.
void WaveNet::load_input(float** input, int num_frames)
{
    for (int c = 0; c < in_channels_; ++c)
        input_.row(c).head(num_frames) = Eigen::Map<const Eigen::RowVectorXf>(input[c], num_frames);
}

// The condition model sees the first condition_input_channels() input rows through the staging
// vectors, a count derived classes can change. Its output is then copied back into condition_ row
// by row.
void WaveNet::compute_condition(int num_frames)
{
    if (!condition_dsp_)
    {
        condition_.leftCols(num_frames) = input_.leftCols(num_frames);
        return;
    }
    const int inputs = condition_input_channels();
    for (int c = 0; c < inputs; ++c)
        Eigen::Map<Eigen::RowVectorXf>(condition_input_pointers_[static_cast<std::size_t>(c)], num_frames) =
            input_.row(c).head(num_frames);
    condition_dsp_->process(condition_input_pointers_.data(), condition_output_pointers_.data(), num_frames);
    for (Eigen::Index c = 0; c < condition_.rows(); ++c)
        condition_.row(c).head(num_frames) = Eigen::Map<const Eigen::RowVectorXf>(
            condition_output_pointers_[static_cast<std::size_t>(c)], num_frames);
}

void WaveNet::process(float** input, float** output, int num_frames)
{
    // A non-positive frame count returns at once and leaves the output untouched.
    if (num_frames <= 0)
        return;
    if (max_buffer_size_ <= 0)
    {
        // Not prepared: there are no buffers to run in, so the block is silent.
        for (int c = 0; c < out_channels_; ++c)
            std::fill_n(output[c], num_frames, 0.0f);
        return;
    }
    if (num_frames <= max_buffer_size_)
    {
        process_chunk(input, output, num_frames);
        return;
    }
    // For example, a max_buffer_size_ of 256 and 600 frames run as chunks of 256, 256 and 88 at
    // offsets 0, 256 and 512. Each chunk goes through pointers offset into the caller's channels.
    for (int offset = 0; offset < num_frames; offset += max_buffer_size_)
    {
        for (int c = 0; c < in_channels_; ++c)
            chunk_input_[static_cast<std::size_t>(c)] = input[c] + offset;
        for (int c = 0; c < out_channels_; ++c)
            chunk_output_[static_cast<std::size_t>(c)] = output[c] + offset;
        process_chunk(chunk_input_.data(), chunk_output_.data(),
                      std::min(max_buffer_size_, num_frames - offset));
    }
}

void WaveNet::process_chunk(float** input, float** output, int num_frames) noexcept
{
    const int n = num_frames;
    load_input(input, n);
    compute_condition(n);

    // The first array gets the model input and no head input. Each later array gets the previous
    // array's layer output and head output, so the arrays must run in this order.
    const Matrix* layer_input = &input_;
    const Matrix* head_input = nullptr;
    for (auto& array : layer_arrays_)
    {
        array.process(*layer_input, condition_, head_input, n);
        layer_input = &array.get_layer_output();
        head_input = &array.get_head_output();
    }

    // The list is never empty here, because construction throws on an empty array list.
    const Matrix& last_head = layer_arrays_.back().get_head_output();
    if (head_)
    {
        // The head scale multiplies the last head output before the head runs. Without a head it
        // scales the output directly, and out_channels_ then equals the last array's head_size.
        head_input_.leftCols(n) = head_scale_ * last_head.leftCols(n);
        head_->process(head_input_, n);
        const Matrix& result = head_->get_output();
        for (int c = 0; c < out_channels_; ++c)
            Eigen::Map<Eigen::RowVectorXf>(output[c], n) = result.row(c).head(n);
    }
    else
    {
        for (int c = 0; c < out_channels_; ++c)
            Eigen::Map<Eigen::RowVectorXf>(output[c], n) = head_scale_ * last_head.row(c).head(n);
    }
}
} // namespace zef::wavenet
