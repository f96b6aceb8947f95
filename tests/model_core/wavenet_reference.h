/*
 * Builds a plain double-precision WaveNet from small shape structs and a stream of weights, so
 * that tests can compare it with the real model. A ModelShape holds ArrayShapes, an optional
 * HeadShape and an optional condition model. config_of and document_of turn it into a JSON model
 * document. build turns it into a ModelRef, pulling every weight from a Next callback in a fixed
 * order. generate feeds that callback seeded uniform values and keeps them, so the same list
 * serves both the document and the reference. ModelRef::run evaluates whole signals column by
 * column, and every convolution treats samples before the first as zero.
 */
#pragma once

// A plain double-precision WaveNet written from the formulas: every signal is computed over the
// whole test input at once, sample by sample, with zeros before the first sample at the input of
// every convolution. It describes a model with its own small structs, writes the model file from
// them, and reads the flat weight list in the documented order. Used to check the real model.

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace wavenet_reference
{
using json = nlohmann::json;
using MatD = Eigen::MatrixXd;
using VecD = Eigen::VectorXd;

// Positions inside a layer where a film can modulate a signal. This order indexes film_keys,
// ArrayShape::films, LayerRef::films and the rows table in build, and it is the order in which
// build reads film weights.
enum Film
{
    conv_pre,
    conv_post,
    input_mixin_pre,
    input_mixin_post,
    activation_pre,
    activation_post,
    layer1x1_post,
    head1x1_post,
    // Number of positions, used as an array size, so it has to stay last.
    film_count
};

// JSON keys that config_of writes for each Film position, in enum order.
inline const char* const film_keys[film_count] = {
    "conv_pre_film",       "conv_post_film",       "input_mixin_pre_film", "input_mixin_post_film",
    "activation_pre_film", "activation_post_film", "layer1x1_post_film",   "head1x1_post_film"};

// With shift, the film's condition convolution yields twice the signal rows, and the bottom half
// is added after scaling; groups splits that convolution block-diagonally.
struct FilmShape
{
    bool active = false;
    bool shift = true;
    int groups = 1;
};

// One layer array. The size of dilations sets the layer count in build, and kernel_sizes,
// activations, gating and secondary are read at the same index k, so each needs at least that many
// entries.
struct ArrayShape
{
    int input_size = 1;
    int condition_size = 1;
    int channels = 4;
    int bottleneck = 4;
    int head_size = 1;
    int head_kernel_size = 1;
    int head_dilation = 1;
    bool head_bias = true;
    // Only chooses what config_of writes: flat head_size and head_bias keys, or a nested head
    // object that also carries kernel size and dilation. build reads the same weights either way.
    bool legacy_head = false;
    std::vector<int> kernel_sizes{3, 3};
    std::vector<int> dilations{1, 2};
    std::vector<json> activations{"Tanh", "Tanh"};
    std::vector<std::string> gating{"none", "none"};
    std::vector<json> secondary{"Sigmoid", "Sigmoid"};
    bool layer1x1 = true;
    int layer1x1_groups = 1;
    bool head1x1 = false;
    int head1x1_out = 0;
    int head1x1_groups = 1;
    int groups_input = 1;
    int groups_input_mixin = 1;
    std::array<FilmShape, film_count> films{};

    // Any gating mode other than "none" needs two bottleneck-sized halves, so bottleneck 4 gives 8
    // rows for the dilated convolution and the mixin.
    [[nodiscard]] int conv_rows(std::size_t k) const
    {
        return gating[k] == "none" ? bottleneck : 2 * bottleneck;
    }
    // Rows each layer adds into the head sum: the head1x1 output when that is active, otherwise
    // the activated bottleneck itself.
    [[nodiscard]] int head_rows() const { return head1x1 ? head1x1_out : bottleneck; }
};

// In build, the first head convolution takes the last array's head_size channels, the last one
// gives out_channels, and any in between are channels wide.
struct HeadShape
{
    int channels = 2;
    int out_channels = 1;
    std::vector<int> kernel_sizes{1};
    json activation = "Tanh";
};

struct ModelShape
{
    int in_channels = 1;
    std::vector<ArrayShape> arrays;
    std::optional<HeadShape> head;
    // When set, the condition model's output replaces the input as the condition signal; its
    // weights come from condition_weights, not from the main list.
    std::shared_ptr<ModelShape> condition;
    std::vector<float> condition_weights;
    // Written into the config only. The reference applies the scale it reads as the last main
    // weight.
    float config_head_scale = 0.02f;
    double sample_rate = 48000.0;
};

// ------------------------------------------------------------------ writing the model file

inline json config_of(const ModelShape& shape);

// Also used for the condition model, whose whole document nests under condition_dsp.
inline json document_of(const ModelShape& shape, const std::vector<float>& weights)
{
    return json{{"version", "0.7.0"},
                {"architecture", "WaveNet"},
                {"config", config_of(shape)},
                {"weights", weights},
                {"sample_rate", shape.sample_rate}};
}

inline json config_of(const ModelShape& shape)
{
    json layers = json::array();
    for (const auto& a : shape.arrays)
    {
        json layer = {
            {"input_size", a.input_size},
            {"condition_size", a.condition_size},
            {"channels", a.channels},
            {"bottleneck", a.bottleneck},
            {"kernel_sizes", a.kernel_sizes},
            {"dilations", a.dilations},
            {"activation", a.activations},
            {"gating_mode", a.gating},
            {"secondary_activation", a.secondary},
            {"groups_input", a.groups_input},
            {"groups_input_mixin", a.groups_input_mixin},
            {"layer1x1", {{"active", a.layer1x1}, {"groups", a.layer1x1_groups}}},
            {"head1x1",
             {{"active", a.head1x1}, {"out_channels", a.head1x1_out}, {"groups", a.head1x1_groups}}}};
        // Both forms carry head_size as the output channel count.
        if (a.legacy_head)
        {
            layer["head_size"] = a.head_size;
            layer["head_bias"] = a.head_bias;
        }
        else
            layer["head"] = {{"out_channels", a.head_size},
                             {"kernel_size", a.head_kernel_size},
                             {"head_dilation", a.head_dilation},
                             {"bias", a.head_bias}};
        // Every film key is written: an inactive film as plain false, an active one as an object.
        for (int f = 0; f < film_count; ++f)
            if (a.films[static_cast<std::size_t>(f)].active)
            {
                const auto& film = a.films[static_cast<std::size_t>(f)];
                layer[film_keys[f]] = {{"active", true}, {"shift", film.shift}, {"groups", film.groups}};
            }
            else
                layer[film_keys[f]] = false;
        layers.push_back(layer);
    }
    json config = {
        {"layers", layers}, {"head_scale", shape.config_head_scale}, {"in_channels", shape.in_channels}};
    // The head key is written only when the shape has a head.
    if (shape.head)
        config["head"] = {{"channels", shape.head->channels},
                          {"out_channels", shape.head->out_channels},
                          {"kernel_sizes", shape.head->kernel_sizes},
                          {"activation", shape.head->activation}};
    if (shape.condition)
        config["condition_dsp"] = document_of(*shape.condition, shape.condition_weights);
    return config;
}

// ------------------------------------------------------------------ activations

inline void activate(const json& setting, MatD& m)
{
    // A bare string names the type; an object carries the type together with its parameters.
    const json object = setting.is_string() ? json{{"type", setting}} : setting;
    const std::string type = object.at("type");
    // Applies f in place to every element and passes the row, so per-channel parameters can be
    // looked up.
    auto each = [&m](const std::function<double(double, Eigen::Index)>& f)
    {
        for (Eigen::Index r = 0; r < m.rows(); ++r)
            for (Eigen::Index c = 0; c < m.cols(); ++c)
                m(r, c) = f(m(r, c), r);
    };
    if (type == "Tanh")
        each([](double x, Eigen::Index) { return std::tanh(x); });
    else if (type == "Hardtanh")
        each([](double x, Eigen::Index) { return std::clamp(x, -1.0, 1.0); });
    else if (type == "Fasttanh")
        each(
            [](double x, Eigen::Index)
            {
                const double a = std::fabs(x);
                return x * (2.4555075 + 2.4555075 * a + (0.89322984 + 0.82122666 * a) * x * x) /
                       (2.4450665 + (2.4450665 + x * x) * std::fabs(x + 0.8146427 * x * a));
            });
    else if (type == "ReLU")
        each([](double x, Eigen::Index) { return x > 0 ? x : 0.0; });
    else if (type == "LeakyReLU")
    {
        const double slope = object.value("negative_slope", 0.01);
        each([slope](double x, Eigen::Index) { return x > 0 ? x : slope * x; });
    }
    else if (type == "PReLU")
    {
        // A single slope is shared by every row; a list gives one slope per row, so slopes {0.1,
        // 0.2} scale the negatives of row 1 by 0.2.
        std::vector<double> slopes{0.01};
        if (object.contains("negative_slope"))
            slopes = {object.at("negative_slope").get<double>()};
        else if (object.contains("negative_slopes"))
            slopes = object.at("negative_slopes").get<std::vector<double>>();
        each([&slopes](double x, Eigen::Index r)
             { return x > 0 ? x : x * slopes[slopes.size() == 1 ? 0 : static_cast<std::size_t>(r)]; });
    }
    else if (type == "Sigmoid")
        each([](double x, Eigen::Index) { return 1.0 / (1.0 + std::exp(-x)); });
    else if (type == "SiLU")
        each([](double x, Eigen::Index) { return x / (1.0 + std::exp(-x)); });
    else if (type == "Hardswish")
        each([](double x, Eigen::Index) { return x * std::clamp(x + 3.0, 0.0, 6.0) / 6.0; });
    else if (type == "Softsign")
        each([](double x, Eigen::Index) { return x / (std::fabs(x) + 1.0); });
    else if (type == "LeakyHardtanh" || type == "LeakyHardTanh")
    {
        // Beyond a bound the line continues from that bound with its slope: with the defaults, x =
        // -3 gives (-3 + 1) * 0.01 - 1 = -1.02.
        const double lo = object.value("min_val", -1.0), hi = object.value("max_val", 1.0);
        const double lo_slope = object.value("min_slope", 0.01), hi_slope = object.value("max_slope", 0.01);
        each([=](double x, Eigen::Index)
             { return x < lo ? (x - lo) * lo_slope + lo : (x > hi ? (x - hi) * hi_slope + hi : x); });
    }
    else
        throw std::runtime_error("reference: unknown activation " + type);
}

// ------------------------------------------------------------------ layers

using Next = std::function<double()>;

// A grouped causal convolution, dense and block-diagonal. Tap 0 is the oldest.
struct Conv
{
    // One out-by-in matrix per tap; tap k is applied to the input (kernel - 1 - k) * dilation
    // samples back.
    std::vector<MatD> taps;
    VecD bias;
    int dilation = 1;

    Conv() = default;
    // Reads weights in the order group, output, input, tap, then one bias per output. Entries
    // outside the diagonal blocks stay zero, and in and out are divided by groups with integer
    // division. With in 4, out 2 and groups 2, row 0 uses inputs 0 and 1, and row 1 uses inputs 2
    // and 3.
    Conv(int in, int out, int kernel, int dilation_, bool with_bias, int groups, const Next& next)
        : dilation(dilation_)
    {
        taps.assign(static_cast<std::size_t>(kernel), MatD::Zero(out, in));
        const int in_per = in / groups, out_per = out / groups;
        for (int g = 0; g < groups; ++g)
            for (int o = 0; o < out_per; ++o)
                for (int i = 0; i < in_per; ++i)
                    for (int k = 0; k < kernel; ++k)
                        taps[static_cast<std::size_t>(k)](g * out_per + o, g * in_per + i) = next();
        // Without a bias the sum starts from zero, so no weights are read for it.
        bias = VecD::Zero(out);
        if (with_bias)
            for (int o = 0; o < out; ++o)
                bias(o) = next();
    }

    // Builds each output column from past input columns. With kernel 3 and dilation 2 at t = 3, it
    // uses columns 3 and 1; tap 0 would need column -1, which is skipped and so counts as zero.
    [[nodiscard]] MatD operator()(const MatD& x) const
    {
        const auto kernel = static_cast<int>(taps.size());
        MatD y(taps.front().rows(), x.cols());
        for (Eigen::Index t = 0; t < x.cols(); ++t)
        {
            VecD sum = bias;
            for (int k = 0; k < kernel; ++k)
            {
                const Eigen::Index source = t - static_cast<Eigen::Index>(kernel - 1 - k) * dilation;
                if (source >= 0)
                    sum += taps[static_cast<std::size_t>(k)] * x.col(source);
            }
            y.col(t) = sum;
        }
        return y;
    }
};

// The top rows of the condition convolution scale the signal elementwise; with shift, the bottom
// rows are then added.
struct FilmRef
{
    Conv conv;
    bool shift = false;
    // Row count of the modulated signal; conv produces rows, or 2 * rows with shift.
    int rows = 0;

    [[nodiscard]] MatD operator()(const MatD& signal, const MatD& condition) const
    {
        const MatD p = conv(condition);
        MatD out = p.topRows(rows).cwiseProduct(signal);
        if (shift)
            out += p.bottomRows(rows);
        return out;
    }
};

struct LayerRef
{
    Conv conv, mixin;
    std::optional<Conv> layer1x1, head1x1;
    std::array<std::optional<FilmRef>, film_count> films;
    json activation, secondary;
    std::string gating;
    int bottleneck = 0;

    // Returns the residual output; adds the head contribution to head_sum.
    MatD run(const MatD& x, const MatD& c, MatD& head_sum) const
    {
        // An inactive film position passes its signal through unchanged.
        auto film = [this](Film f, const MatD& s, const MatD& cond) -> MatD
        { return films[f] ? (*films[f])(s, cond) : s; };
        MatD a = conv(film(conv_pre, x, c));
        a = film(conv_post, a, c);
        // The mixin sees only the condition, and its output is added to the dilated convolution's
        // output to form the pre-activation.
        MatD m = mixin(film(input_mixin_pre, c, c));
        m = film(input_mixin_post, m, c);
        MatD z = film(activation_pre, a + m, c);
        MatD h;
        if (gating == "none")
        {
            h = z;
            activate(activation, h);
        }
        else
        {
            // Splits the rows into halves: the top gets the primary activation and the bottom gets
            // the secondary.
            MatD top = z.topRows(bottleneck), bottom = z.bottomRows(bottleneck);
            MatD primary = top;
            activate(activation, primary);
            activate(secondary, bottom);
            // "gated" multiplies the halves. Any other mode blends the raw top with its activated
            // form, weighted by the activated bottom.
            if (gating == "gated")
                h = primary.cwiseProduct(bottom);
            else
                h = (1.0 - bottom.array()) * top.array() + bottom.array() * primary.array();
        }
        h = film(activation_post, h, c);
        // Without layer1x1 the residual leaves the layer unchanged; with it, the layer1x1 output
        // of channels rows is added.
        MatD out = x;
        if (layer1x1)
            out += film(layer1x1_post, (*layer1x1)(h), c);
        // head_sum has to have head_rows rows to take this addition.
        head_sum += head1x1 ? film(head1x1_post, (*head1x1)(h), c) : h;
        return out;
    }
};

// rechannel maps the array input to channels rows; head turns the accumulated head sum into the
// array's head output.
struct ArrayRef
{
    Conv rechannel;
    std::vector<LayerRef> layers;
    Conv head;
};

struct ModelRef
{
    std::vector<ArrayRef> arrays;
    std::vector<Conv> head_convs;
    json head_activation;
    double head_scale = 1.0;
    std::shared_ptr<ModelRef> condition;
    // Used only to size the first array's head sum through head_rows.
    std::vector<ArrayShape> array_shapes;

    // x: in_channels x T. Returns out_channels x T.
    [[nodiscard]] MatD run(const MatD& x) const
    {
        // Without a condition model, the model input itself is the condition for every layer.
        const MatD c = condition ? condition->run(x) : x;
        MatD layer_input = x;
        MatD previous_head;
        for (std::size_t i = 0; i < arrays.size(); ++i)
        {
            const ArrayRef& array = arrays[i];
            // Each array after the first starts from the previous array's head output, so that
            // array's head_size has to equal this array's head_rows.
            MatD head_sum = i == 0 ? MatD::Zero(array_shapes[i].head_rows(), x.cols()) : previous_head;
            MatD residual = array.rechannel(layer_input);
            for (const auto& layer : array.layers)
                residual = layer.run(residual, c, head_sum);
            previous_head = array.head(head_sum);
            // The next array reads this residual, so its input_size has to match this array's
            // channels.
            layer_input = residual;
        }
        // The scale is applied before the head convolutions, and the head activation runs before
        // each of them, the first included.
        MatD out = head_scale * previous_head;
        for (const auto& conv : head_convs)
        {
            activate(head_activation, out);
            out = conv(out);
        }
        return out;
    }
};

// Reads a model's weights in the documented order from next().
inline ModelRef build(const ModelShape& shape, const Next& next)
{
    ModelRef model;
    model.array_shapes = shape.arrays;
    for (const auto& a : shape.arrays)
    {
        ArrayRef array;
        // Per array, the weights come in this order: rechannel without bias, then for each layer
        // the conv, mixin, layer1x1, head1x1 and the active films in enum order, and finally the
        // array head.
        array.rechannel = Conv(a.input_size, a.channels, 1, 1, false, 1, next);
        for (std::size_t k = 0; k < a.dilations.size(); ++k)
        {
            LayerRef layer;
            const int g = a.conv_rows(k);
            layer.conv = Conv(a.channels, g, a.kernel_sizes[k], a.dilations[k], true, a.groups_input, next);
            layer.mixin = Conv(a.condition_size, g, 1, 1, false, a.groups_input_mixin, next);
            if (a.layer1x1)
                layer.layer1x1 = Conv(a.bottleneck, a.channels, 1, 1, true, a.layer1x1_groups, next);
            if (a.head1x1)
                layer.head1x1 = Conv(a.bottleneck, a.head1x1_out, 1, 1, true, a.head1x1_groups, next);
            // Signal rows at each Film position, in enum order: residual input, conv output,
            // condition, mixin output, pre-activation, activated bottleneck, layer1x1 output and
            // head1x1 output.
            const int rows[film_count] = {a.channels,   g,          a.condition_size, g, g,
                                          a.bottleneck, a.channels, a.head1x1_out};
            for (int f = 0; f < film_count; ++f)
            {
                const FilmShape& film = a.films[static_cast<std::size_t>(f)];
                if (!film.active)
                    continue;
                FilmRef ref;
                ref.rows = rows[f];
                ref.shift = film.shift;
                ref.conv =
                    Conv(a.condition_size, film.shift ? 2 * rows[f] : rows[f], 1, 1, true, film.groups, next);
                layer.films[static_cast<std::size_t>(f)] = ref;
            }
            layer.activation = a.activations[k];
            layer.secondary = a.secondary[k];
            layer.gating = a.gating[k];
            layer.bottleneck = a.bottleneck;
            array.layers.push_back(layer);
        }
        array.head =
            Conv(a.head_rows(), a.head_size, a.head_kernel_size, a.head_dilation, a.head_bias, 1, next);
        model.arrays.push_back(array);
    }
    if (shape.head)
    {
        const auto& h = *shape.head;
        for (std::size_t j = 0; j < h.kernel_sizes.size(); ++j)
        {
            const int in = j == 0 ? shape.arrays.back().head_size : h.channels;
            const int out = j + 1 == h.kernel_sizes.size() ? h.out_channels : h.channels;
            model.head_convs.emplace_back(in, out, h.kernel_sizes[j], 1, true, 1, next);
        }
        model.head_activation = h.activation;
    }
    // The head scale is the last weight of the main list, after every array and head convolution.
    model.head_scale = next();
    if (shape.condition)
    {
        // The condition model reads from its own list, and at() throws if that list is shorter
        // than its shape needs.
        std::size_t position = 0;
        const auto& weights = shape.condition_weights;
        model.condition =
            std::make_shared<ModelRef>(build(*shape.condition, [&] { return weights.at(position++); }));
    }
    return model;
}

// Random weights for a shape (and its condition model), with the reference built from them.
struct Generated
{
    std::vector<float> weights;
    ModelRef reference;
};

// Condition weights are drawn with seed + 1000, and only when none were supplied. They are stored
// into shape in place, so document_of writes the same values the reference uses.
inline Generated generate(ModelShape& shape, unsigned seed, double scale = 0.5)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(static_cast<float>(-scale), static_cast<float>(scale));
    if (shape.condition && shape.condition_weights.empty())
        shape.condition_weights = generate(*shape.condition, seed + 1000, scale).weights;
    Generated result;
    result.reference = build(shape,
                             [&]
                             {
                                 // The reference receives each draw widened from the stored float,
                                 // so the document and the reference hold identical values.
                                 result.weights.push_back(uniform(random));
                                 return static_cast<double>(result.weights.back());
                             });
    return result;
}
} // namespace wavenet_reference
