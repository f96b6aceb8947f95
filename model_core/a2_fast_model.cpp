#include "model_core/a2_fast_model.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZEF_A2_WIDE_KERNELS 1
#endif

namespace zef::wavenet::a2_fast
{
namespace
{
std::atomic<bool> wide_vectors_allowed{true};

using json = nlohmann::json;
using Eigen::internal::padd;
using Eigen::internal::ploadu;
using Eigen::internal::pmadd;
using Eigen::internal::pmax;
using Eigen::internal::pmul;
using Eigen::internal::pset1;
using Eigen::internal::pstoreu;
using Packet = Eigen::internal::packet_traits<float>::type;
constexpr int packet_size = Eigen::internal::packet_traits<float>::size;

constexpr int layer_count = 23;
constexpr std::array<int, layer_count> kernel_table = {6, 6, 6,  6,  6, 6, 6, 6, 6, 6, 6, 6,
                                                       6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6};
constexpr std::array<int, layer_count> dilation_table = {1,   3,   7, 17, 41, 101, 239, 1,  3,  7,   17, 41,
                                                         101, 239, 1, 13, 1,  3,   7,   17, 41, 101, 239};
constexpr int head_taps = 16;
constexpr float negative_slope = 0.01f;

// ---------------------------------------------------------------- shape test

// A key of an object that, when present, must hold the number expected (no conversion of other types).
bool number_is(const json& object, const char* key, double default_value, double expected)
{
    if (!object.contains(key))
        return default_value == expected;
    const json& value = object.at(key);
    return value.is_number() && value.get<double>() == expected;
}

bool flag_is(const json& object, const char* key, bool default_value, bool expected)
{
    if (!object.contains(key))
        return default_value == expected;
    const json& value = object.at(key);
    return value.is_boolean() && value.get<bool>() == expected;
}

bool absent_or_null(const json& object, const char* key)
{
    return !object.contains(key) || object.at(key).is_null();
}

bool matches_table(const json& object, const char* key, const std::array<int, layer_count>& table)
{
    if (!object.contains(key))
        return false;
    const json& values = object.at(key);
    if (!values.is_array() || values.size() != table.size())
        return false;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (!values[i].is_number_integer() || values[i].get<std::int64_t>() != table[i])
            return false;
    return true;
}

bool is_leaky_relu_0_01(const json& setting)
{
    if (!setting.is_object())
        return false;
    const json type = setting.contains("type") ? setting.at("type") : json(std::string());
    if (!type.is_string() || type.get<std::string>() != "LeakyReLU")
        return false;
    const json slope = setting.contains("negative_slope") ? setting.at("negative_slope") : json(0);
    return slope.is_number() && std::abs(slope.get<double>() - 0.01) <= 1e-7;
}

bool activations_match(const json& activation)
{
    if (activation.is_null())
        return true;
    if (activation.is_array() || activation.is_object())
        return std::all_of(activation.begin(), activation.end(), is_leaky_relu_0_01);
    return false;
}

bool list_of_23(const json& object, const char* key, bool (*element_ok)(const json&))
{
    if (absent_or_null(object, key))
        return true;
    const json& values = object.at(key);
    return values.is_array() && values.size() == layer_count &&
           std::all_of(values.begin(), values.end(), element_ok);
}

bool modulation_inactive(const json& object, const char* key)
{
    if (absent_or_null(object, key))
        return true;
    const json& value = object.at(key);
    if (value.is_boolean())
        return !value.get<bool>();
    // An object without "active" counts as inactive here.
    return value.is_object() && flag_is(value, "active", false, false);
}

// ---------------------------------------------------------------- model

// A history of C channel rows, frames contiguous within a row. The ring holds capacity frames
// (a power of two); the first max_frames of every row are mirrored after it, so a run of up to
// max_frames frames that starts anywhere in the ring is contiguous. A writer fills a run in place
// from the write position (it may run past the ring's end into the mirror, and past the run by
// less than a group of frames, which nothing reads), then commits it. The capacity leaves a group
// spare beyond the lookback, so those stray frames never land on history still to be read.
template <int C> struct Ring
{
    std::vector<float> storage;
    int capacity = 0;
    int mask = 0;
    int write_pos = 0;
    int max_frames = 0;
    Eigen::Index stride = 0;

    void reset(int lookback, int max_buffer_size, int group)
    {
        capacity = 1;
        while (capacity < max_buffer_size + lookback + group)
            capacity *= 2;
        mask = capacity - 1;
        max_frames = max_buffer_size;
        stride = capacity + max_buffer_size + group;
        storage.assign(static_cast<std::size_t>(C * stride), 0.0f);
        write_pos = lookback & mask;
    }

    [[nodiscard]] const float* data() const { return storage.data(); }
    // Where the next run's first frame goes, in row 0; rows follow stride apart.
    [[nodiscard]] float* run() noexcept { return storage.data() + write_pos; }

    // Makes the num_frames frames written at run() part of the history: frames written past the
    // ring's end move to its start, frames at its start are mirrored after its end. Returns the
    // ring position of the run's first frame.
    int commit(int num_frames) noexcept
    {
        const int start = write_pos;
        const int end = start + num_frames;
        for (int c = 0; c < C; ++c)
        {
            float* row = storage.data() + c * stride;
            if (end > capacity)
                std::copy(row + capacity, row + end, row);
            if (start < max_frames)
                std::copy(row + start, row + std::min(end, max_frames), row + capacity + start);
        }
        write_pos = end & mask;
        return start;
    }
};

template <int C> struct Layer
{
    int kernel_size = 0;
    int dilation = 0;
    std::vector<float> conv; // [tap][output][input], tap 0 the oldest
    std::array<float, C> conv_bias{};
    std::array<float, C> mixin{};        // condition sample to each channel
    std::array<float, C * C> layer1x1{}; // [output][input]
    std::array<float, C> layer1x1_bias{};
    Ring<C> ring; // the layer's input history

    [[nodiscard]] int lookback() const { return (kernel_size - 1) * dilation; }
};

// Output rows per pass, and packets of frames per group: a pass keeps rows x packets accumulators
// (twelve independent chains hide the multiply-add latency), the group's input packets and one
// weight in the 16 vector registers, so each input load and each weight broadcast feeds several
// multiply-adds. A block's last frames run in a group of two packets or one, so blocks are rounded
// up to whole packets only. A group of one packet takes every row in one pass: four chains would
// leave half the multiply-add slots idle.
template <int C, int T> constexpr int rows_per_pass = C >= 8 && T > 1 ? 4 : C;
constexpr int max_tiles = 3;
constexpr int max_group_frames = max_tiles * packet_size;

struct LayerBuffers
{
    const float* condition;
    float* head;                // head accumulator rows, at the run in the head's history
    Eigen::Index head_stride;   // between head rows
    float* output;              // the layer's output rows: the run in the next layer's history
    Eigen::Index output_stride; // between output rows
};

// One group of T packets of frames from `group` on: z = conv bias + sum over taps of
// W_k x[t - (K - 1 - k) d] + mixin x condition[t]; LeakyReLU; the head accumulator gains z (the
// first layer starts it); the output is x[t] + layer1x1 z + its bias (the last layer has no
// reader for it). Every size is a constant here, so each pass lives in registers.
template <int C, int K, bool First, bool Last, int T>
inline void run_layer_group(const Layer<C>& layer, const int* tap_starts, const LayerBuffers& buffers,
                            int group) noexcept
{
    constexpr int R = rows_per_pass<C, T>;
    static_assert(C % R == 0);
    const float* ring = layer.ring.data();
    const Eigen::Index ring_stride = layer.ring.stride;
    Packet z[C][T];
    for (int first = 0; first < C; first += R)
    {
        Packet acc[R][T];
        for (int r = 0; r < R; ++r)
            for (int t = 0; t < T; ++t)
                acc[r][t] = pset1<Packet>(layer.conv_bias[first + r]);
        for (int k = 0; k < K; ++k)
        {
            const float* tap = ring + tap_starts[k] + group;
            const float* weights = layer.conv.data() + k * C * C + first * C;
            for (int i = 0; i < C; ++i)
            {
                Packet x[T];
                for (int t = 0; t < T; ++t)
                    x[t] = ploadu<Packet>(tap + i * ring_stride + t * packet_size);
                for (int r = 0; r < R; ++r)
                {
                    const Packet w = pset1<Packet>(weights[r * C + i]);
                    for (int t = 0; t < T; ++t)
                        acc[r][t] = pmadd(w, x[t], acc[r][t]);
                }
            }
        }
        for (int r = 0; r < R; ++r)
            for (int t = 0; t < T; ++t)
                z[first + r][t] = acc[r][t];
    }
    const Packet slope = pset1<Packet>(negative_slope);
    for (int t = 0; t < T; ++t)
    {
        const Packet condition = ploadu<Packet>(buffers.condition + group + t * packet_size);
        for (int o = 0; o < C; ++o)
        {
            Packet value = pmadd(pset1<Packet>(layer.mixin[o]), condition, z[o][t]);
            // Negative values (and NaN) are scaled by the slope.
            value = pmax(value, pmul(value, slope));
            z[o][t] = value;
            float* head = buffers.head + o * buffers.head_stride + group + t * packet_size;
            if constexpr (First)
                pstoreu(head, value);
            else
                pstoreu(head, padd(ploadu<Packet>(head), value));
        }
    }
    if constexpr (!Last)
    {
        const float* current = ring + tap_starts[K - 1] + group;
        for (int first = 0; first < C; first += R)
        {
            Packet sum[R][T];
            for (int r = 0; r < R; ++r)
                for (int t = 0; t < T; ++t)
                    sum[r][t] = padd(ploadu<Packet>(current + (first + r) * ring_stride + t * packet_size),
                                     pset1<Packet>(layer.layer1x1_bias[first + r]));
            for (int i = 0; i < C; ++i)
                for (int r = 0; r < R; ++r)
                {
                    const Packet w = pset1<Packet>(layer.layer1x1[(first + r) * C + i]);
                    for (int t = 0; t < T; ++t)
                        sum[r][t] = pmadd(w, z[i][t], sum[r][t]);
                }
            for (int r = 0; r < R; ++r)
                for (int t = 0; t < T; ++t)
                    pstoreu(buffers.output + (first + r) * buffers.output_stride + group + t * packet_size,
                            sum[r][t]);
        }
    }
}

// One layer over num_frames frames, rounded up to whole packets.
template <int C, int K, bool First, bool Last>
void run_layer(const Layer<C>& layer, const int* tap_starts, const LayerBuffers& buffers,
               int num_frames) noexcept
{
    int group = 0;
    for (; num_frames - group > 2 * packet_size; group += 3 * packet_size)
        run_layer_group<C, K, First, Last, 3>(layer, tap_starts, buffers, group);
    if (num_frames - group > packet_size)
        run_layer_group<C, K, First, Last, 2>(layer, tap_starts, buffers, group);
    else if (num_frames > group)
        run_layer_group<C, K, First, Last, 1>(layer, tap_starts, buffers, group);
}

template <int C, int K>
void run_layer_at(int index, const Layer<C>& layer, const int* tap_starts, const LayerBuffers& buffers,
                  int num_frames) noexcept
{
    if (index == 0)
        run_layer<C, K, true, false>(layer, tap_starts, buffers, num_frames);
    else if (index == layer_count - 1)
        run_layer<C, K, false, true>(layer, tap_starts, buffers, num_frames);
    else
        run_layer<C, K, false, false>(layer, tap_starts, buffers, num_frames);
}

#ifdef ZEF_A2_WIDE_KERNELS
// The same group with 512-bit packets of 16 frames, for 8 channels: with 32 registers every row of
// the group stays in registers, so each input load feeds all eight rows and the activations never
// leave them. Every value goes through the same operations in the same order as above, so both
// kernels give the same results bit for bit.
constexpr int wide_packet_size = 16;

template <int K, bool First, bool Last, int T>
__attribute__((target("avx512f"))) inline void
run_layer_group_wide(const Layer<8>& layer, const int* tap_starts, const LayerBuffers& buffers,
                     int group) noexcept
{
    constexpr int C = 8;
    constexpr int W = wide_packet_size;
    const float* ring = layer.ring.data();
    const Eigen::Index ring_stride = layer.ring.stride;
    __m512 z[C][T];
    for (int r = 0; r < C; ++r)
        for (int t = 0; t < T; ++t)
            z[r][t] = _mm512_set1_ps(layer.conv_bias[r]);
    for (int k = 0; k < K; ++k)
    {
        const float* tap = ring + tap_starts[k] + group;
        const float* weights = layer.conv.data() + k * C * C;
        // The next tap's rows are asked for a tap ahead: most lie beyond the nearest cache (a far
        // tap reads frames written blocks ago), and the loads alone start too late to hide that.
        const float* ahead = ring + tap_starts[std::min(k + 1, K - 1)] + group;
        for (int i = 0; i < C; ++i)
        {
            // Each packet's first line, and the line of the group's last frame.
            for (int t = 0; t < T; ++t)
                _mm_prefetch(reinterpret_cast<const char*>(ahead + i * ring_stride + t * W), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(ahead + i * ring_stride + T * W - 1), _MM_HINT_T0);
            __m512 x[T];
            for (int t = 0; t < T; ++t)
                x[t] = _mm512_loadu_ps(tap + i * ring_stride + t * W);
            for (int r = 0; r < C; ++r)
            {
                const __m512 w = _mm512_set1_ps(weights[r * C + i]);
                for (int t = 0; t < T; ++t)
                    z[r][t] = _mm512_fmadd_ps(w, x[t], z[r][t]);
            }
        }
    }
    const __m512 slope = _mm512_set1_ps(negative_slope);
    for (int t = 0; t < T; ++t)
    {
        const __m512 condition = _mm512_loadu_ps(buffers.condition + group + t * W);
        for (int o = 0; o < C; ++o)
        {
            __m512 value = _mm512_fmadd_ps(_mm512_set1_ps(layer.mixin[o]), condition, z[o][t]);
            // As the narrow kernel: negative values (and NaN) are scaled by the slope.
            // (The all-lanes masked form sidesteps a false uninitialised warning in GCC 12's header.)
            value = _mm512_mask_max_ps(value, 0xffff, _mm512_mul_ps(value, slope), value);
            z[o][t] = value;
            float* head = buffers.head + o * buffers.head_stride + group + t * W;
            if constexpr (First)
                _mm512_storeu_ps(head, value);
            else
                _mm512_storeu_ps(head, _mm512_add_ps(_mm512_loadu_ps(head), value));
        }
    }
    if constexpr (!Last)
    {
        constexpr int R = 4;
        const float* current = ring + tap_starts[K - 1] + group;
        for (int first = 0; first < C; first += R)
        {
            __m512 sum[R][T];
            for (int r = 0; r < R; ++r)
                for (int t = 0; t < T; ++t)
                    sum[r][t] = _mm512_add_ps(_mm512_loadu_ps(current + (first + r) * ring_stride + t * W),
                                              _mm512_set1_ps(layer.layer1x1_bias[first + r]));
            for (int i = 0; i < C; ++i)
                for (int r = 0; r < R; ++r)
                {
                    const __m512 w = _mm512_set1_ps(layer.layer1x1[(first + r) * C + i]);
                    for (int t = 0; t < T; ++t)
                        sum[r][t] = _mm512_fmadd_ps(w, z[i][t], sum[r][t]);
                }
            for (int r = 0; r < R; ++r)
                for (int t = 0; t < T; ++t)
                    _mm512_storeu_ps(buffers.output + (first + r) * buffers.output_stride + group + t * W,
                                     sum[r][t]);
        }
    }
}

// One layer in groups of two wide packets; the block's last frames run in a group of one, so a
// group runs past the block by less than a wide packet.
template <int K, bool First, bool Last>
__attribute__((target("avx512f"))) void run_layer_wide(const Layer<8>& layer, const int* tap_starts,
                                                       const LayerBuffers& buffers, int num_frames) noexcept
{
    static_assert(wide_packet_size < max_group_frames);
    int group = 0;
    for (; num_frames - group > wide_packet_size; group += 2 * wide_packet_size)
        run_layer_group_wide<K, First, Last, 2>(layer, tap_starts, buffers, group);
    if (num_frames > group)
        run_layer_group_wide<K, First, Last, 1>(layer, tap_starts, buffers, group);
}

template <int K>
void run_layer_at_wide(int index, const Layer<8>& layer, const int* tap_starts, const LayerBuffers& buffers,
                       int num_frames) noexcept
{
    if (index == 0)
        run_layer_wide<K, true, false>(layer, tap_starts, buffers, num_frames);
    else if (index == layer_count - 1)
        run_layer_wide<K, false, true>(layer, tap_starts, buffers, num_frames);
    else
        run_layer_wide<K, false, false>(layer, tap_starts, buffers, num_frames);
}
#endif

bool processor_has_wide_vectors() noexcept
{
#ifdef ZEF_A2_WIDE_KERNELS
    // Also checks that the system saves the 512-bit registers.
    return __builtin_cpu_supports("avx512f") != 0;
#else
    return false;
#endif
}

// output[t] = scale (bias + sum over taps k and channels c of w_k[c] h_c[t - 15 + k]); tap k reads
// the run that starts at tap_starts[k]. Two packets of frames at a time, with the taps split over
// four partial sums, so eight chains of multiply-adds run side by side.
template <int C>
void run_head(const std::array<float, head_taps * C>& weights, float bias, float scale, const Ring<C>& ring,
              const int* tap_starts, float* output, int num_frames) noexcept
{
    constexpr int T = 2;
    constexpr int partials = 4;
    for (int group = 0; group < num_frames; group += T * packet_size)
    {
        Packet sum[partials][T];
        for (int p = 0; p < partials; ++p)
            for (int t = 0; t < T; ++t)
                sum[p][t] = pset1<Packet>(p == 0 ? bias : 0.0f);
        for (int k = 0; k < head_taps; ++k)
            for (int c = 0; c < C; ++c)
            {
                const Packet w = pset1<Packet>(weights[k * C + c]);
                const float* row = ring.data() + c * ring.stride + tap_starts[k] + group;
                for (int t = 0; t < T; ++t)
                    sum[k % partials][t] =
                        pmadd(w, ploadu<Packet>(row + t * packet_size), sum[k % partials][t]);
            }
        for (int t = 0; t < T; ++t)
            pstoreu(output + group + t * packet_size,
                    pmul(padd(padd(sum[0][t], sum[1][t]), padd(sum[2][t], sum[3][t])), pset1<Packet>(scale)));
    }
}

class WeightReader
{
public:
    explicit WeightReader(const std::vector<float>& weights)
        : weights_(weights)
    {
    }

    float next()
    {
        if (position_ >= weights_.size())
            throw std::runtime_error("A2FastModel: weight stream exhausted");
        return weights_[position_++];
    }

    void check_used_up() const
    {
        if (position_ < weights_.size())
            throw std::runtime_error("A2FastModel: weight stream has " +
                                     std::to_string(4 * (weights_.size() - position_)) + " trailing bytes");
    }

private:
    const std::vector<float>& weights_;
    std::size_t position_ = 0;
};

template <int C> class A2FastModel final : public DSP
{
public:
    // Loader thread. Reads the weights in the general WaveNet's order; a short or long list fails.
    A2FastModel(const std::vector<float>& weights, double expected_sample_rate)
        : DSP(1, 1, expected_sample_rate)
        , wide_(C == 8 && wide_vectors_allowed.load() && processor_has_wide_vectors())
    {
        WeightReader reader(weights);
        for (auto& weight : rechannel_)
            weight = reader.next();
        for (int l = 0; l < layer_count; ++l)
        {
            Layer<C>& layer = layers_[static_cast<std::size_t>(l)];
            layer.kernel_size = kernel_table[static_cast<std::size_t>(l)];
            layer.dilation = dilation_table[static_cast<std::size_t>(l)];
            if (layer.kernel_size != 6 && layer.kernel_size != 15)
                throw std::runtime_error("A2FastModel: unexpected kernel_size " +
                                         std::to_string(layer.kernel_size));
            const int taps = layer.kernel_size;
            layer.conv.assign(static_cast<std::size_t>(taps * C * C), 0.0f);
            for (int o = 0; o < C; ++o)
                for (int i = 0; i < C; ++i)
                    for (int k = 0; k < taps; ++k)
                        layer.conv[static_cast<std::size_t>((k * C + o) * C + i)] = reader.next();
            for (auto& value : layer.conv_bias)
                value = reader.next();
            for (auto& value : layer.mixin)
                value = reader.next();
            for (auto& value : layer.layer1x1)
                value = reader.next();
            for (auto& value : layer.layer1x1_bias)
                value = reader.next();
            prewarm_samples_ += layer.lookback();
        }
        for (int c = 0; c < C; ++c)
            for (int k = 0; k < head_taps; ++k)
                head_weights_[static_cast<std::size_t>(k * C + c)] = reader.next();
        head_bias_ = reader.next();
        head_scale_ = reader.next();
        reader.check_used_up();
        prewarm_samples_ += head_taps;
    }

    // Audio thread; allocates nothing after reset, never blocks. Input and output may be the same.
    void process(float** input, float** output, int num_frames) override
    {
        if (num_frames <= 0 || split_oversized_block(input, output, num_frames))
            return;
        if (num_frames > max_frames_) // never reset: size for this block (allocates once)
            set_max_buffer_size(num_frames);
        process_block(input[0], output[0], num_frames);
    }

    [[nodiscard]] int prewarm_samples() override { return prewarm_samples_; }

    // Loader thread: sizes every buffer and clears every history.
    void set_max_buffer_size(int max_buffer_size) override
    {
        DSP::set_max_buffer_size(max_buffer_size);
        max_frames_ = max_buffer_size;
        // Groups may run past the block by less than a group.
        const auto padded = static_cast<std::size_t>(max_buffer_size + max_group_frames);
        condition_.assign(padded, 0.0f);
        output_.assign(padded, 0.0f);
        for (auto& layer : layers_)
            layer.ring.reset(layer.lookback(), max_buffer_size, max_group_frames);
        head_ring_.reset(head_taps - 1, max_buffer_size, max_group_frames);
    }

private:
    // Each layer writes its output straight into the next layer's history, and its activations
    // into the head's history: nothing is copied between layers.
    void process_block(const float* input, float* output, int num_frames) noexcept
    {
        std::copy_n(input, num_frames, condition_.begin());
        Ring<C>& first_ring = layers_.front().ring;
        for (int c = 0; c < C; ++c)
        {
            float* row = first_ring.run() + c * first_ring.stride;
            for (int t = 0; t < num_frames; ++t)
                row[t] = input[t] * rechannel_[c];
        }
        int start = first_ring.commit(num_frames);

        LayerBuffers buffers{condition_.data(), head_ring_.run(), head_ring_.stride, nullptr, 0};
        for (int l = 0; l < layer_count; ++l)
        {
            const Layer<C>& layer = layers_[static_cast<std::size_t>(l)];
            std::array<int, 15> tap_starts{};
            for (int k = 0; k < layer.kernel_size; ++k)
                tap_starts[static_cast<std::size_t>(k)] =
                    (start - (layer.kernel_size - 1 - k) * layer.dilation) & layer.ring.mask;
            Ring<C>* next = l + 1 < layer_count ? &layers_[static_cast<std::size_t>(l + 1)].ring : nullptr;
            buffers.output = next != nullptr ? next->run() : nullptr;
            buffers.output_stride = next != nullptr ? next->stride : 0;
            run_layer_any(l, layer, tap_starts.data(), buffers, num_frames);
            if (next != nullptr)
                start = next->commit(num_frames);
        }

        const int head_start = head_ring_.commit(num_frames);
        std::array<int, head_taps> head_starts{};
        for (int k = 0; k < head_taps; ++k)
            head_starts[static_cast<std::size_t>(k)] = (head_start - (head_taps - 1 - k)) & head_ring_.mask;
        run_head<C>(head_weights_, head_bias_, head_scale_, head_ring_, head_starts.data(), output_.data(),
                    num_frames);
        std::copy_n(output_.begin(), num_frames, output);
    }

    void run_layer_any(int index, const Layer<C>& layer, const int* tap_starts, const LayerBuffers& buffers,
                       int num_frames) const noexcept
    {
#ifdef ZEF_A2_WIDE_KERNELS
        if constexpr (C == 8)
            if (wide_)
            {
                if (layer.kernel_size == 6)
                    run_layer_at_wide<6>(index, layer, tap_starts, buffers, num_frames);
                else
                    run_layer_at_wide<15>(index, layer, tap_starts, buffers, num_frames);
                return;
            }
#endif
        if (layer.kernel_size == 6)
            run_layer_at<C, 6>(index, layer, tap_starts, buffers, num_frames);
        else
            run_layer_at<C, 15>(index, layer, tap_starts, buffers, num_frames);
    }

    bool wide_ = false; // 512-bit kernels
    std::array<float, C> rechannel_{};
    std::array<Layer<C>, layer_count> layers_{};
    std::array<float, head_taps * C> head_weights_{}; // [tap][channel]
    float head_bias_ = 0.0f;
    float head_scale_ = 1.0f;
    Ring<C> head_ring_;
    int max_frames_ = 0;
    std::vector<float> condition_;
    std::vector<float> output_;
    int prewarm_samples_ = 0;
};

class A2FastConfig : public ModelConfig
{
public:
    explicit A2FastConfig(int channel_count)
        : channels(channel_count)
    {
    }

    // Loader thread.
    [[nodiscard]] std::unique_ptr<DSP> create(std::vector<float> weights,
                                              double expected_sample_rate) override
    {
        if (channels == 3)
            return std::make_unique<A2FastModel<3>>(weights, expected_sample_rate);
        if (channels == 8)
            return std::make_unique<A2FastModel<8>>(weights, expected_sample_rate);
        throw std::runtime_error("A2FastConfig: unsupported channel count " + std::to_string(channels));
    }

    int channels = 0;
};
} // namespace

void allow_wide_vectors(bool allowed) noexcept
{
    wide_vectors_allowed.store(allowed);
}

bool wide_vectors_available() noexcept
{
    return processor_has_wide_vectors();
}

std::optional<int> has_a2_shape(const nlohmann::json& config)
{
    if (!config.is_object() || !config.contains("layers"))
        return std::nullopt;
    const json& layers = config.at("layers");
    if (!layers.is_array() || layers.size() != 1 || !layers[0].is_object())
        return std::nullopt;
    const json& array = layers[0];
    if (!absent_or_null(config, "head") || !absent_or_null(config, "condition_dsp"))
        return std::nullopt;
    if (!config.contains("head_scale") || !config.at("head_scale").is_number())
        return std::nullopt;
    if (!number_is(config, "in_channels", 1, 1))
        return std::nullopt;
    if (!number_is(array, "input_size", 0, 1) || !number_is(array, "condition_size", 0, 1))
        return std::nullopt;
    int channels = 0;
    for (const int candidate : {3, 8})
        if (number_is(array, "channels", 0, candidate) && number_is(array, "bottleneck", 0, candidate))
            channels = candidate;
    if (channels == 0)
        return std::nullopt;
    if (!matches_table(array, "kernel_sizes", kernel_table) ||
        !matches_table(array, "dilations", dilation_table))
        return std::nullopt;
    if (!array.contains("activation") || !activations_match(array.at("activation")))
        return std::nullopt;
    if (!list_of_23(array, "gating_mode",
                    [](const json& v) { return v.is_string() && v.get<std::string>() == "none"; }))
        return std::nullopt;
    if (array.contains("gated") && array.at("gated").is_boolean() && array.at("gated").get<bool>())
        return std::nullopt;
    if (!list_of_23(array, "secondary_activation", [](const json& v) { return v.is_null(); }))
        return std::nullopt;
    if (array.contains("head1x1") && array.at("head1x1").is_object() &&
        !flag_is(array.at("head1x1"), "active", false, false))
        return std::nullopt;
    if (!array.contains("layer1x1") || !array.at("layer1x1").is_object() ||
        !flag_is(array.at("layer1x1"), "active", false, true) ||
        !number_is(array.at("layer1x1"), "groups", 1, 1))
        return std::nullopt;
    if (!array.contains("head") || !array.at("head").is_object())
        return std::nullopt;
    const json& head = array.at("head");
    if (!number_is(head, "out_channels", 0, 1) || !number_is(head, "kernel_size", 0, 16) ||
        !number_is(head, "head_dilation", 1, 1) || !flag_is(head, "bias", false, true))
        return std::nullopt;
    for (const char* key :
         {"conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
          "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"})
        if (!modulation_inactive(array, key))
            return std::nullopt;
    if (!number_is(array, "groups_input", 1, 1) || !number_is(array, "groups_input_mixin", 1, 1))
        return std::nullopt;
    if (!absent_or_null(array, "slimmable"))
        return std::nullopt;
    return channels;
}

std::unique_ptr<ModelConfig> create_a2_fast_config(const nlohmann::json& config,
                                                   double /*expected_sample_rate*/)
{
    const auto channels = has_a2_shape(config);
    if (!channels)
        throw std::runtime_error("create_a2_fast_config: config does not match A2 shape");
    return std::make_unique<A2FastConfig>(*channels);
}
} // namespace zef::wavenet::a2_fast
