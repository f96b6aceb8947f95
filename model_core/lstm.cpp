#include "model_core/lstm.h"

#include "model_core/limits.h"
#include "model_core/lstm_activations.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>
#include <utility>

namespace zef::lstm
{
namespace
{
using activations::gate_times_tanh;
using activations::input_scale;
using activations::Packet;
using activations::packet_size;
using activations::scaled_tanh;
using activations::sigmoid_of_scaled_half;
using Eigen::internal::padd;
using Eigen::internal::ploadu;
using Eigen::internal::pmadd;
using Eigen::internal::pmul;
using Eigen::internal::pset1;
using Eigen::internal::pstoreu;

std::int64_t layer_weights(std::int64_t input_size, std::int64_t hidden_size)
{
    return 4 * hidden_size * (input_size + hidden_size) + 6 * hidden_size;
}

int padded(int hidden_size)
{
    return (hidden_size + packet_size - 1) / packet_size * packet_size;
}

// Packets per gate in one unit block: two where the padded size allows, so a block's four gates
// keep eight independent multiply-add chains in flight, enough to hide their latency.
int block_packets(int padded_hidden)
{
    return padded_hidden % (2 * packet_size) == 0 ? 2 : 1;
}

// Layer inputs with at most this many rows (the first layer's, usually one) are multiplied in while
// the recurrence runs, off its critical path; wider inputs are multiplied block-wide beforehand.
constexpr int max_direct_input_rows = 4;

struct Recurrence
{
    const float* recurrent = nullptr; // per unit block: padded_hidden lane-exchanged columns of 4 block units
    int padded_hidden = 0;
    const float* gate_inputs = nullptr; // precomputed: 4 padded_hidden per frame
    const float* bias = nullptr;        // direct: bias + input_weights x input
    const float* input_weights = nullptr;
    const float* input = nullptr;
    int input_rows = 0;
    Eigen::Index input_stride = 0;
    float* hidden = nullptr; // column 0 holds the state before the block
    float* cell = nullptr;
};

// The packet with its lanes exchanged as lane i ^ Shift: over the shifts 0 .. packet_size - 1 every
// lane meets every element once, so a packet of the hidden state times as many weight columns, each
// stored in the same exchanged order, makes its share of the product with no broadcast from memory.
template <int Shift> Packet exchange_lanes(const Packet& packet) noexcept
{
    if constexpr (Shift == 0)
        return packet;
#if defined(EIGEN_VECTORIZE_AVX) && !defined(EIGEN_VECTORIZE_AVX512)
    else
    {
        static_assert(packet_size == 8);
        // Exchanges within each 128-bit half are one in-lane shuffle; the upper shifts swap the
        // halves first.
        constexpr int in_half = Shift & 3;
        constexpr int order = in_half == 1 ? 0xB1 : in_half == 2 ? 0x4E : 0x1B;
        const __m256 halves = (Shift & 4) != 0 ? _mm256_permute2f128_ps(packet, packet, 1) : packet;
        if constexpr (in_half == 0)
            return halves;
        else
            return _mm256_permute_ps(halves, order);
    }
#else
    else
    {
        alignas(64) float lanes[packet_size];
        alignas(64) float exchanged[packet_size];
        Eigen::internal::pstore(lanes, packet);
        for (int lane = 0; lane < packet_size; ++lane)
            exchanged[lane] = lanes[lane ^ Shift];
        return Eigen::internal::pload<Packet>(exchanged);
    }
#endif
}

// Adds one packet of the hidden state times its packet_size weight columns to the sums.
// Inlined by force: out of line, the sums would go through memory.
template <int Sums, int Shift = 0>
EIGEN_ALWAYS_INLINE void add_hidden_packet(Packet (&sum)[Sums], const Packet& hidden,
                                           const float* weights) noexcept
{
    if constexpr (Shift < packet_size)
    {
        const Packet value = exchange_lanes<Shift>(hidden);
        for (int k = 0; k < Sums; ++k)
            sum[k] = pmadd(ploadu<Packet>(weights + k * packet_size), value, sum[k]);
        add_hidden_packet<Sums, Shift + 1>(sum, hidden, weights + Sums * packet_size);
    }
}

// The recurrence over num_frames frames. Per frame and unit block: the block's gate rows start from
// their gate inputs, gain the recurrent weights times the previous hidden state (all in registers),
// and the block's cell and hidden states follow at once.
//
// With a single block, the hidden state stays in registers from one frame to the next: read back
// from memory, each frame's products would first wait on a store-to-load forward.
template <int BlockPackets, bool DirectInput, bool SingleBlock>
void run_recurrence(const Recurrence& r, int num_frames) noexcept
{
    constexpr int gate_count = 4;
    constexpr int sums = gate_count * BlockPackets;
    constexpr int block_units = BlockPackets * packet_size;
    constexpr int block_rows = gate_count * block_units;
    const int padded_hidden = SingleBlock ? block_units : r.padded_hidden;
    const int blocks = SingleBlock ? 1 : padded_hidden / block_units;
    Packet carried[BlockPackets];
    for (int q = 0; q < BlockPackets; ++q)
        carried[q] = ploadu<Packet>(r.hidden + q * packet_size);
    for (int frame = 0; frame < num_frames; ++frame)
    {
        const float* previous = r.hidden + static_cast<std::ptrdiff_t>(frame) * padded_hidden;
        float* next = r.hidden + static_cast<std::ptrdiff_t>(frame + 1) * padded_hidden;
        const float* weights = r.recurrent;
        for (int block = 0; block < blocks; ++block)
        {
            Packet sum[sums];
            if constexpr (DirectInput)
            {
                for (int k = 0; k < sums; ++k)
                    sum[k] = ploadu<Packet>(r.bias + block * block_rows + k * packet_size);
                const float* x = r.input + frame * r.input_stride;
                for (int row = 0; row < r.input_rows; ++row)
                {
                    const Packet value = pset1<Packet>(x[row]);
                    const float* input_weights =
                        r.input_weights + std::ptrdiff_t{row} * 4 * padded_hidden + block * block_rows;
                    for (int k = 0; k < sums; ++k)
                        sum[k] = pmadd(ploadu<Packet>(input_weights + k * packet_size), value, sum[k]);
                }
            }
            else
            {
                const float* frame_inputs =
                    r.gate_inputs + static_cast<std::ptrdiff_t>(frame) * 4 * padded_hidden;
                for (int k = 0; k < sums; ++k)
                    sum[k] = ploadu<Packet>(frame_inputs + block * block_rows + k * packet_size);
            }
            if constexpr (SingleBlock)
            {
                // Written out, so the carried packets are never indexed and stay in registers.
                static_assert(BlockPackets <= 2);
                add_hidden_packet(sum, carried[0], weights);
                if constexpr (BlockPackets == 2)
                    add_hidden_packet(sum, carried[1], weights + packet_size * block_rows);
            }
            else
            {
                for (int column = 0; column < padded_hidden; column += packet_size)
                {
                    add_hidden_packet(sum, ploadu<Packet>(previous + column), weights);
                    weights += packet_size * block_rows;
                }
            }
            // The core takes the oldest ready work first, so the order here sets the frame's
            // critical chain: the forget gate first (its product with the old cell forms while the
            // other two finish), the output gate, needed only at the end, after the cell, and each
            // packet's hidden state before the next packet's gates, so the next frame's products
            // with it can start while those finish.
            for (int q = 0; q < BlockPackets; ++q)
            {
                const Packet forget_gate = sigmoid_of_scaled_half(sum[BlockPackets + q]);
                const Packet input_gate = sigmoid_of_scaled_half(sum[q]);
                const Packet candidate = scaled_tanh(sum[2 * BlockPackets + q]);
                float* block_cell = r.cell + block * block_units + q * packet_size;
                const Packet new_cell =
                    pmadd(input_gate, candidate, pmul(forget_gate, ploadu<Packet>(block_cell)));
                pstoreu(block_cell, new_cell);
                const Packet hidden =
                    gate_times_tanh(sigmoid_of_scaled_half(sum[3 * BlockPackets + q]), new_cell);
                pstoreu(next + block * block_units + q * packet_size, hidden);
                if constexpr (SingleBlock)
                    carried[q] = hidden;
            }
        }
    }
}

template <int BlockPackets>
void dispatch_recurrence(const Recurrence& r, int num_frames, bool direct, bool single_block) noexcept
{
    if (direct && single_block)
        run_recurrence<BlockPackets, true, true>(r, num_frames);
    else if (direct)
        run_recurrence<BlockPackets, true, false>(r, num_frames);
    else if (single_block)
        run_recurrence<BlockPackets, false, true>(r, num_frames);
    else
        run_recurrence<BlockPackets, false, false>(r, num_frames);
}
} // namespace

// ---------------------------------------------------------------- configuration

std::unique_ptr<LSTMConfig> parse_config(const nlohmann::json& config, double /*expected_sample_rate*/)
{
    auto parsed = std::make_unique<LSTMConfig>();
    const std::int64_t num_layers = limits::read_size(config.at("num_layers"), "num_layers");
    const std::int64_t input_size = limits::read_size(config.at("input_size"), "input_size");
    const std::int64_t hidden_size = limits::read_size(config.at("hidden_size"), "hidden_size");
    const std::int64_t in_channels =
        config.contains("in_channels") ? limits::read_size(config.at("in_channels"), "in_channels") : 1;
    const std::int64_t out_channels =
        config.contains("out_channels") ? limits::read_size(config.at("out_channels"), "out_channels") : 1;

    // No layers is a defined model (the input passes straight through), so 0 is allowed here.
    parsed->num_layers =
        static_cast<int>(limits::check_range("num_layers", num_layers, 0, limits::max_channels));
    parsed->input_size = static_cast<int>(limits::check_channels("input_size", input_size));
    parsed->hidden_size = static_cast<int>(limits::check_channels("hidden_size", hidden_size));
    parsed->in_channels = static_cast<int>(limits::check_channels("in_channels", in_channels));
    parsed->out_channels = static_cast<int>(limits::check_channels("out_channels", out_channels));
    // The first layer takes the input channels as its first inputs; more would have nowhere to go.
    if (parsed->num_layers > 0 && in_channels > input_size)
        throw std::invalid_argument("LSTM in_channels (" + std::to_string(in_channels) +
                                    ") must not exceed input_size (" + std::to_string(input_size) + ")");
    return parsed;
}

std::int64_t LSTMConfig::count_weights() const
{
    std::int64_t count = 0;
    for (int layer = 0; layer < num_layers; ++layer)
        count += layer_weights(layer == 0 ? input_size : hidden_size, hidden_size);
    return count + std::int64_t{out_channels} * hidden_size + out_channels;
}

std::unique_ptr<DSP> LSTMConfig::create(std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<LSTM>(*this, weights, expected_sample_rate);
}

// ---------------------------------------------------------------- layer

LSTMLayer::LSTMLayer(int input_size, int input_rows, int hidden_size, WeightsIterator& weights)
    : hidden_size_(hidden_size)
    , padded_hidden_(padded(hidden_size))
    , block_units_(block_packets(padded(hidden_size)) * packet_size)
    , input_weights_(Matrix::Zero(4 * padded_hidden_, input_rows))
    , bias_(Eigen::VectorXf::Zero(4 * padded_hidden_))
    , recurrent_weights_(Matrix::Zero(4 * block_units_, padded_hidden_ / block_units_ * padded_hidden_))
    , cell_(Eigen::VectorXf::Zero(padded_hidden_))
    , hidden_(Matrix::Zero(padded_hidden_, 1))
{
    constexpr int candidate_gate = 2;
    const auto scale = [](int gate) { return gate == candidate_gate ? input_scale : 0.5f * input_scale; };
    for (int gate = 0; gate < 4; ++gate)
        for (int unit = 0; unit < hidden_size; ++unit)
        {
            const Eigen::Index row = packed_row(gate, unit);
            for (int column = 0; column < input_size; ++column)
                input_weights_(row, column) = scale(gate) * *weights++;
            const Eigen::Index block_row = row % (4 * block_units_);
            const Eigen::Index first_column = row / (4 * block_units_) * padded_hidden_;
            // Unit j's weight goes to the column whose lane exchange brings unit j to this row's lane.
            const int lane = static_cast<int>(block_row % packet_size);
            for (int column = 0; column < hidden_size; ++column)
            {
                const int shift = (column ^ lane) % packet_size;
                const Eigen::Index stored = column - column % packet_size + shift;
                recurrent_weights_(block_row, first_column + stored) = scale(gate) * *weights++;
            }
        }
    for (int gate = 0; gate < 4; ++gate)
        for (int unit = 0; unit < hidden_size; ++unit)
            bias_(packed_row(gate, unit)) = scale(gate) * *weights++;
    for (int unit = 0; unit < hidden_size; ++unit)
        hidden_(unit, 0) = *weights++;
    for (int unit = 0; unit < hidden_size; ++unit)
        cell_(unit) = input_scale * *weights++;
}

Eigen::Index LSTMLayer::packed_row(int gate, int unit) const
{
    return Eigen::Index{unit / block_units_} * 4 * block_units_ + Eigen::Index{gate} * block_units_ +
           unit % block_units_;
}

void LSTMLayer::set_max_buffer_size(int max_buffer_size)
{
    const Eigen::VectorXf carried = hidden_.col(0);
    hidden_.setZero(padded_hidden_, max_buffer_size + 1);
    hidden_.col(0) = carried;
    if (input_weights_.cols() > max_direct_input_rows)
        gate_inputs_.setZero(4 * padded_hidden_, max_buffer_size);
}

void LSTMLayer::process(const ConstMatrixRef& input, int num_frames) noexcept
{
    Recurrence recurrence;
    recurrence.recurrent = recurrent_weights_.data();
    recurrence.padded_hidden = padded_hidden_;
    recurrence.hidden = hidden_.data();
    recurrence.cell = cell_.data();
    const bool direct = input_weights_.cols() <= max_direct_input_rows;
    if (direct)
    {
        recurrence.bias = bias_.data();
        recurrence.input_weights = input_weights_.data();
        recurrence.input = input.data();
        recurrence.input_rows = static_cast<int>(input_weights_.cols());
        recurrence.input_stride = input.outerStride();
    }
    else
    {
        auto gate_inputs = gate_inputs_.leftCols(num_frames);
        gate_inputs.colwise() = bias_;
        gate_inputs.noalias() += input_weights_ * input.topLeftCorner(input_weights_.cols(), num_frames);
        recurrence.gate_inputs = gate_inputs_.data();
    }
    if (block_units_ == 2 * packet_size)
        dispatch_recurrence<2>(recurrence, num_frames, direct, padded_hidden_ == block_units_);
    else
        dispatch_recurrence<1>(recurrence, num_frames, direct, padded_hidden_ == block_units_);
    hidden_.col(0) = hidden_.col(num_frames);
}

// ---------------------------------------------------------------- model

namespace
{
const LSTMConfig& checked(const LSTMConfig& config, const std::vector<float>& weights)
{
    const std::int64_t needed = config.count_weights();
    if (static_cast<std::int64_t>(weights.size()) < needed)
        throw std::runtime_error("LSTM: the model file has " + std::to_string(weights.size()) +
                                 " weights, but its configuration needs " + std::to_string(needed));
    return config;
}

// out[t] = bias + weights . column t of states, for num_frames columns of `rows` floats each.
void apply_head(const float* weights, const float* states, int rows, int num_frames, float bias,
                float* out) noexcept
{
    int frame = 0;
#if defined(EIGEN_VECTORIZE_AVX) && !defined(EIGEN_VECTORIZE_AVX512)
    // Eight frames at a time: their eight packets of partial sums are added across lanes together,
    // by a tree of horizontal adds, instead of each being reduced on its own.
    static_assert(packet_size == 8);
    for (; frame + packet_size <= num_frames; frame += packet_size)
    {
        // Row packets outermost, so the eight partial sums stay in registers.
        const float* columns = states + static_cast<std::ptrdiff_t>(frame) * rows;
        Packet partial[packet_size];
        const Packet first_weights = ploadu<Packet>(weights);
        for (int k = 0; k < packet_size; ++k)
            partial[k] = pmul(first_weights, ploadu<Packet>(columns + k * rows));
        for (int row = packet_size; row < rows; row += packet_size)
        {
            const Packet row_weights = ploadu<Packet>(weights + row);
            for (int k = 0; k < packet_size; ++k)
                partial[k] = pmadd(row_weights, ploadu<Packet>(columns + k * rows + row), partial[k]);
        }
        // first: lanes 0-3 hold frames 0-3 summed over their packets' lower four lanes, lanes 4-7
        // the same frames over the upper four; second likewise for frames 4-7.
        const __m256 first =
            _mm256_hadd_ps(_mm256_hadd_ps(partial[0], partial[1]), _mm256_hadd_ps(partial[2], partial[3]));
        const __m256 second =
            _mm256_hadd_ps(_mm256_hadd_ps(partial[4], partial[5]), _mm256_hadd_ps(partial[6], partial[7]));
        const __m256 lower_halves = _mm256_permute2f128_ps(first, second, 0x20);
        const __m256 upper_halves = _mm256_permute2f128_ps(first, second, 0x31);
        pstoreu(out + frame, padd(padd(lower_halves, upper_halves), pset1<Packet>(bias)));
    }
#endif
    const Eigen::Map<const Eigen::VectorXf> w(weights, rows);
    for (; frame < num_frames; ++frame)
        out[frame] = bias + w.dot(Eigen::Map<const Eigen::VectorXf>(
                                states + static_cast<std::ptrdiff_t>(frame) * rows, rows));
}
} // namespace

LSTM::LSTM(const LSTMConfig& config, const std::vector<float>& weights, double expected_sample_rate)
    : DSP(checked(config, weights).in_channels, config.out_channels, expected_sample_rate)
    , input_size_(std::max(config.input_size, config.in_channels))
    , head_weight_(Matrix::Zero(padded(config.hidden_size), config.out_channels))
    , head_bias_(config.out_channels)
{
    WeightsIterator cursor = weights.begin();
    layers_.reserve(static_cast<std::size_t>(config.num_layers));
    for (int layer = 0; layer < config.num_layers; ++layer)
    {
        if (layer == 0)
            layers_.emplace_back(config.input_size, input_size_, config.hidden_size, cursor);
        else
            layers_.emplace_back(config.hidden_size, padded(config.hidden_size), config.hidden_size, cursor);
    }
    for (int row = 0; row < config.out_channels; ++row)
        for (int column = 0; column < config.hidden_size; ++column)
            head_weight_(column, row) = *cursor++;
    for (int row = 0; row < config.out_channels; ++row)
        head_bias_(row) = *cursor++;
}

int LSTM::prewarm_samples()
{
    const double half_second = expected_sample_rate_ / 2.0;
    if (!(half_second >= 1.0))
        return 1;
    return half_second >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(half_second);
}

void LSTM::set_max_buffer_size(int max_buffer_size)
{
    DSP::set_max_buffer_size(max_buffer_size);
    for (auto& layer : layers_)
        layer.set_max_buffer_size(max_buffer_size);
    block_input_.setZero(input_size_, max_buffer_size);
    // Only the layerless pass-through goes by way of an output buffer.
    block_output_.setZero(layers_.empty() ? out_channels_ : 0, max_buffer_size);
}

void LSTM::process(float** input, float** output, int num_frames)
{
    if (num_frames <= 0 || split_oversized_block(input, output, num_frames))
        return;
    if (num_frames > block_input_.cols()) // never reset: size for this block (allocates once)
        set_max_buffer_size(num_frames);
    process_block(input, output, num_frames);
}

void LSTM::process_block(float** input, float** output, int num_frames) noexcept
{
    if (layers_.empty())
    {
        // No layers: the input passes straight through, by way of the output buffer, as input and
        // output may share arrays.
        auto result = block_output_.leftCols(num_frames);
        result.setZero();
        for (int channel = 0; channel < std::min(in_channels_, out_channels_); ++channel)
            result.row(channel) = Eigen::Map<const Eigen::RowVectorXf>(input[channel], num_frames);
        for (int channel = 0; channel < out_channels_; ++channel)
            Eigen::Map<Eigen::RowVectorXf>(output[channel], num_frames) = result.row(channel);
        return;
    }

    // A single input row is read where it lies; wider inputs are gathered into the block's rows.
    // Every input is read before any output is written, so the two may share arrays.
    if (block_input_.rows() == 1)
        layers_.front().process(Eigen::Map<const Matrix>(input[0], 1, num_frames), num_frames);
    else
    {
        for (int channel = 0; channel < in_channels_; ++channel)
            block_input_.row(channel).head(num_frames) =
                Eigen::Map<const Eigen::RowVectorXf>(input[channel], num_frames);
        layers_.front().process(block_input_, num_frames);
    }
    for (std::size_t layer = 1; layer < layers_.size(); ++layer)
        layers_[layer].process(layers_[layer - 1].hidden_states(num_frames), num_frames);

    const LSTMLayer& last = layers_.back();
    for (int channel = 0; channel < out_channels_; ++channel)
        apply_head(head_weight_.col(channel).data(), last.hidden_states(num_frames).data(),
                   last.padded_hidden_size(), num_frames, head_bias_(channel), output[channel]);
}
} // namespace zef::lstm
