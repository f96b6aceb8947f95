#include "model_core/lstm.h"

#include "model_core/limits.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>
#include <utility>

namespace zef::lstm
{
namespace
{
using Eigen::internal::padd;
using Eigen::internal::ploadu;
using Eigen::internal::pmadd;
using Eigen::internal::pmul;
using Eigen::internal::pset1;
using Eigen::internal::pstoreu;
using Eigen::internal::ptanh;
using Packet = Eigen::internal::packet_traits<float>::type;
constexpr int packet_size = Eigen::internal::packet_traits<float>::size;

// Accumulators kept in flight while walking the columns: enough to hide the multiply-add latency,
// few enough to stay in registers.
constexpr int accumulator_packets = 8;

std::int64_t layer_weights(std::int64_t input_size, std::int64_t hidden_size)
{
    return 4 * hidden_size * (input_size + hidden_size) + 6 * hidden_size;
}

// out(rows) = bias + w(rows x columns, column stride `stride`) * x, for Count packets of rows.
template <int Count>
inline void gate_rows(const float* w, int stride, const float* x, int columns, const float* bias,
                      float* out) noexcept
{
    Packet sum[Count];
    for (int p = 0; p < Count; ++p)
        sum[p] = ploadu<Packet>(bias + p * packet_size);
    for (int column = 0; column < columns; ++column)
    {
        const Packet value = pset1<Packet>(x[column]);
        const float* weights = w + static_cast<std::ptrdiff_t>(column) * stride;
        for (int p = 0; p < Count; ++p)
            sum[p] = pmadd(ploadu<Packet>(weights + p * packet_size), value, sum[p]);
    }
    for (int p = 0; p < Count; ++p)
        pstoreu(out + p * packet_size, sum[p]);
}

template <int Packets>
inline void gate_product(const float* w, int stride, const float* x, int columns, const float* bias,
                         float* out) noexcept
{
    if constexpr (Packets > accumulator_packets)
    {
        gate_rows<accumulator_packets>(w, stride, x, columns, bias, out);
        constexpr int done = accumulator_packets * packet_size;
        gate_product<Packets - accumulator_packets>(w + done, stride, x, columns, bias + done, out + done);
    }
    else
    {
        gate_rows<Packets>(w, stride, x, columns, bias, out);
    }
}

// sigma(x) = 1 / (1 + e^-x) = 0.5 + 0.5 tanh(x / 2): one vectorised tanh serves all four gates.
template <int H> void step_fixed(LSTMLayer& layer) noexcept
{
    static_assert(H % packet_size == 0);
    constexpr int rows = 4 * H;
    gate_product<rows / packet_size>(layer.w.data(), rows, layer.xh.data(), layer.input_size + H,
                                     layer.b.data(), layer.gates.data());

    const Packet half = pset1<Packet>(0.5f);
    const float* gates = layer.gates.data();
    float* cell = layer.c.data();
    float* hidden = layer.xh.data() + layer.input_size;
    for (int unit = 0; unit < H; unit += packet_size)
    {
        const Packet input_gate = padd(half, pmul(half, ptanh(pmul(half, ploadu<Packet>(gates + unit)))));
        const Packet forget_gate =
            padd(half, pmul(half, ptanh(pmul(half, ploadu<Packet>(gates + H + unit)))));
        const Packet candidate = ptanh(ploadu<Packet>(gates + 2 * H + unit));
        const Packet output_gate =
            padd(half, pmul(half, ptanh(pmul(half, ploadu<Packet>(gates + 3 * H + unit)))));
        const Packet new_cell = pmadd(input_gate, candidate, pmul(forget_gate, ploadu<Packet>(cell + unit)));
        pstoreu(cell + unit, new_cell);
        pstoreu(hidden + unit, pmul(output_gate, ptanh(new_cell)));
    }
}

// Any hidden size; the same formulas with Eigen's general product.
void step_general(LSTMLayer& layer) noexcept
{
    const int hidden = layer.hidden_size;
    layer.gates.noalias() = layer.w * layer.xh;
    layer.gates += layer.b;
    const auto gates = layer.gates.array();
    const auto sigmoid = [&gates, hidden](int gate)
    { return 0.5f + 0.5f * (0.5f * gates.segment(gate * hidden, hidden)).tanh(); };
    layer.c.array() = sigmoid(0) * gates.segment(2 * hidden, hidden).tanh() + sigmoid(1) * layer.c.array();
    layer.xh.tail(hidden).array() = sigmoid(3) * layer.c.array().tanh();
}

template <int H> constexpr std::pair<int, void (*)(LSTMLayer&) noexcept> fixed_kernel()
{
    return {H, &step_fixed<H>};
}

// The hidden sizes that get a kernel with every size fixed at build time.
constexpr std::pair<int, void (*)(LSTMLayer&) noexcept> fixed_kernels[] = {
    fixed_kernel<8>(),  fixed_kernel<16>(), fixed_kernel<24>(), fixed_kernel<32>(),
    fixed_kernel<40>(), fixed_kernel<48>(), fixed_kernel<64>()};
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

LSTMLayer::LSTMLayer(int input_size_, int hidden_size_, WeightsIterator& weights)
    : input_size(input_size_)
    , hidden_size(hidden_size_)
    , w(4 * hidden_size_, input_size_ + hidden_size_)
    , b(4 * hidden_size_)
    , xh(Eigen::VectorXf::Zero(input_size_ + hidden_size_))
    , gates(Eigen::VectorXf::Zero(4 * hidden_size_))
    , c(hidden_size_)
{
    for (Eigen::Index row = 0; row < w.rows(); ++row)
        for (Eigen::Index column = 0; column < w.cols(); ++column)
            w(row, column) = *weights++;
    for (Eigen::Index row = 0; row < b.size(); ++row)
        b(row) = *weights++;
    for (int unit = 0; unit < hidden_size; ++unit)
        xh(input_size + unit) = *weights++;
    for (int unit = 0; unit < hidden_size; ++unit)
        c(unit) = *weights++;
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
} // namespace

LSTM::LSTM(const LSTMConfig& config, const std::vector<float>& weights, double expected_sample_rate)
    : DSP(checked(config, weights).in_channels, config.out_channels, expected_sample_rate)
    , head_weight_(config.out_channels, config.hidden_size)
    , head_bias_(config.out_channels)
    , input_(Eigen::VectorXf::Zero(std::max(config.input_size, config.in_channels)))
    , output_(Eigen::VectorXf::Zero(config.out_channels))
{
    WeightsIterator cursor = weights.begin();
    layers_.reserve(static_cast<std::size_t>(config.num_layers));
    for (int layer = 0; layer < config.num_layers; ++layer)
        layers_.emplace_back(layer == 0 ? config.input_size : config.hidden_size, config.hidden_size, cursor);
    for (int row = 0; row < config.out_channels; ++row)
        for (int column = 0; column < config.hidden_size; ++column)
            head_weight_(row, column) = *cursor++;
    for (int row = 0; row < config.out_channels; ++row)
        head_bias_(row) = *cursor++;

    layer_step_ = &step_general;
    for (const auto& [hidden_size, kernel] : fixed_kernels)
        if (hidden_size == config.hidden_size && hidden_size % packet_size == 0)
            layer_step_ = kernel;
}

int LSTM::prewarm_samples()
{
    const double half_second = expected_sample_rate_ / 2.0;
    if (!(half_second >= 1.0))
        return 1;
    return half_second >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(half_second);
}

void LSTM::step() noexcept
{
    if (layers_.empty())
    {
        const int copied = std::min(in_channels_, out_channels_);
        output_.setZero();
        output_.head(copied) = input_.head(copied);
        return;
    }
    const float* layer_input = input_.data();
    for (auto& layer : layers_)
    {
        std::copy_n(layer_input, layer.input_size, layer.xh.data());
        layer_step_(layer);
        layer_input = layer.xh.data() + layer.input_size;
    }
    const auto hidden = Eigen::Map<const Eigen::VectorXf>(layer_input, head_weight_.cols());
    for (int row = 0; row < out_channels_; ++row)
        output_(row) = head_weight_.row(row).dot(hidden) + head_bias_(row);
}

void LSTM::process(float** input, float** output, int num_frames)
{
    for (int frame = 0; frame < num_frames; ++frame)
    {
        for (int channel = 0; channel < in_channels_; ++channel)
            input_(channel) = input[channel][frame];
        step();
        for (int channel = 0; channel < out_channels_; ++channel)
            output[channel][frame] = output_(channel);
    }
}
} // namespace zef::lstm
