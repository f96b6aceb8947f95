/*
 * Builds and runs the Linear FIR model. parse_config reads and range-checks the config, and
 * LinearConfig::create passes it with the weights to the Linear constructor, which splits the
 * weights into taps and bias and picks direct or partitioned-FFT processing. For each block,
 * process adds the input to the inherited history. It then either dots the reversed taps with a
 * sliding window of that history, or computes the first H taps directly and adds the longer tail
 * from per-channel overlap rings, which run_block_step fills each time B input samples have
 * gathered. The FFT state is rebuilt whenever the buffer size is set.
 */
#include "model_core/linear.h"

#include "model_core/limits.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace zef
{
namespace linear
{
// Every field is read before any is range-checked, so a field of the wrong JSON type fails first
// with the library's type error. Missing in_channels and out_channels default to 1 and a missing
// implementation to "auto", while receptive_field and bias are required.
std::unique_ptr<LinearConfig> parse_config(const nlohmann::json& config, double /*expected_sample_rate*/)
{
    auto parsed = std::make_unique<LinearConfig>();
    const std::int64_t receptive_field = limits::read_size(config.at("receptive_field"), "receptive_field");
    parsed->bias = config.at("bias").get<bool>();
    const std::int64_t in_channels =
        config.contains("in_channels") ? limits::read_size(config.at("in_channels"), "in_channels") : 1;
    const std::int64_t out_channels =
        config.contains("out_channels") ? limits::read_size(config.at("out_channels"), "out_channels") : 1;
    const std::string implementation =
        config.contains("implementation") ? config.at("implementation").get<std::string>() : "auto";
    parsed->implementation = parse_implementation(implementation);

    // Narrowed to int only after the check bounds it by max_lookback (1 << 20), as the channel
    // counts are by max_channels (4096).
    parsed->receptive_field =
        static_cast<int>(limits::check_range("receptive_field", receptive_field, 1, limits::max_lookback));
    parsed->in_channels = static_cast<int>(limits::check_channels("in_channels", in_channels));
    parsed->out_channels = static_cast<int>(limits::check_channels("out_channels", out_channels));
    return parsed;
}

// Matching ignores ASCII case, so "FFT" and "Partitioned_FFT" both give partitioned_fft; an
// unknown name throws with the text as written, not lowercased.
LinearImplementation parse_implementation(const std::string& value)
{
    std::string lower = value;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "auto")
        return LinearImplementation::automatic;
    if (lower == "direct" || lower == "legacy" || lower == "old")
        return LinearImplementation::direct;
    if (lower == "fft" || lower == "partitioned_fft" || lower == "partitioned-fft")
        return LinearImplementation::partitioned_fft;
    throw std::runtime_error("Unsupported Linear implementation: " + value);
}

std::unique_ptr<DSP> LinearConfig::create(std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<Linear>(*this, std::move(weights), expected_sample_rate);
}
} // namespace linear

namespace
{
// Runs before the base allocates its history, so a short or long weight list fails cheaply.
int checked_receptive_field(const linear::LinearConfig& config, const std::vector<float>& weights)
{
    // Rechecked here, as the config's fields are public and need not have come through
    // parse_config.
    limits::check_range("receptive_field", config.receptive_field, 1, limits::max_lookback);
    // One weight per tap plus one for the bias: receptive_field 3 with bias needs exactly 4
    // weights, and both shorter and longer lists are refused.
    const std::int64_t expected = std::int64_t{config.receptive_field} + (config.bias ? 1 : 0);
    if (static_cast<std::int64_t>(weights.size()) != expected)
        throw std::runtime_error(
            "Params vector does not match expected size based on architecture parameters");
    return config.receptive_field;
}

float dot(const float* a, const float* b, int count) noexcept
{
    return Eigen::Map<const Eigen::VectorXf>(a, count).dot(Eigen::Map<const Eigen::VectorXf>(b, count));
}
} // namespace

Linear::Linear(const linear::LinearConfig& config, std::vector<float> weights, double expected_sample_rate)
    : Buffer(config.in_channels, config.out_channels, checked_receptive_field(config, weights),
             expected_sample_rate)
    , implementation_(config.implementation)
{
    // The first taps weights are the impulse response h[0..taps-1]; taps_ holds them reversed, so
    // a history window stored oldest first meets h[0] at its newest sample.
    const int taps = config.receptive_field;
    impulse_response_.assign(weights.begin(), weights.begin() + taps);
    taps_.assign(impulse_response_.rbegin(), impulse_response_.rend());
    // With bias the last weight is the bias; without it the output gets 0.
    bias_ = config.bias ? weights[static_cast<std::size_t>(taps)] : 0.0f;
    choose_implementation();
}

void Linear::set_max_buffer_size(int max_buffer_size)
{
    Buffer::set_max_buffer_size(max_buffer_size);
    // Rebuilding zeroes every overlap ring and input spectrum and restarts frame_counter.
    choose_implementation();
}

void Linear::choose_implementation()
{
    // An automatic choice runs directly up to auto_direct_max_taps (256) taps; anything else,
    // including an explicit partitioned_fft, builds the FFT state, and going direct frees it.
    const bool direct = implementation_ == LinearImplementation::direct ||
                        (implementation_ == LinearImplementation::automatic &&
                         receptive_field_ <= linear::auto_direct_max_taps);
    if (direct)
    {
        active_implementation_ = LinearImplementation::direct;
        fft_.reset();
        head_taps_.clear();
    }
    else
    {
        active_implementation_ = LinearImplementation::partitioned_fft;
        build_fft_state();
    }
}

void Linear::build_fft_state()
{
    auto state = std::make_unique<FftState>();
    const int taps = receptive_field_;
    // B grows with the response: 1000 taps gives B = 256, N = 512, H = 256 and P = ceil(744 / 256)
    // = 3 tail partitions; a response shorter than B is all head, with P = 0.
    const int block = taps <= 2048 ? 256 : taps <= 8192 ? 512 : 1024;
    state->block_size = block;
    state->fft_size = 2 * block;
    state->head_size = std::min(block, taps);
    state->num_partitions = taps > state->head_size ? (taps - state->head_size + block - 1) / block : 0;
    state->overlap_size = 4 * block;
    state->frame_counter = 0;
    state->engine.SetFlag(Eigen::FFT<float>::HalfSpectrum);

    const int head = state->head_size;
    const int fft_size = state->fft_size;
    const int bins = fft_size / 2 + 1;
    const int partitions = state->num_partitions;

    // Reverse iterators from rend() - head walk h[head-1] down to h[0], so the head taps are the
    // first H taps in the same reversed order as taps_.
    head_taps_.assign(impulse_response_.rend() - head, impulse_response_.rend());

    state->partition_spectra.setZero(bins, partitions);
    std::vector<float> padded(static_cast<std::size_t>(fft_size));
    // Partition p holds up to B taps starting at H + B*p, zero-padded to N, so its product with a
    // B-sample input block is a linear convolution of 2B - 1 samples with no wraparound.
    for (int partition = 0; partition < partitions; ++partition)
    {
        const int first = head + block * partition;
        const int length = std::min(block, taps - first);
        std::fill(padded.begin(), padded.end(), 0.0f);
        std::copy_n(impulse_response_.begin() + first, length, padded.begin());
        state->engine.fwd(state->partition_spectra.col(partition).data(), padded.data(), fft_size);
    }

    // Only the first min(in_channels, out_channels) channels are filtered, each by the same
    // response.
    const int channels = std::min(in_channels_, out_channels_);
    state->channels.resize(static_cast<std::size_t>(channels));
    for (auto& channel : state->channels)
    {
        channel.block.assign(static_cast<std::size_t>(fft_size), 0.0f);
        channel.input_spectra.setZero(bins, partitions);
        channel.overlap.assign(static_cast<std::size_t>(state->overlap_size), 0.0f);
    }
    state->accumulator.setZero(bins);
    state->time_scratch.assign(static_cast<std::size_t>(fft_size), 0.0f);

    // Build the transform tables for size N now, so the first block step allocates nothing.
    if (partitions > 0)
    {
        // Needed only when P > 0: without tail partitions no block step ever calls the engine.
        std::fill(padded.begin(), padded.end(), 0.0f);
        state->engine.fwd(state->accumulator.data(), padded.data(), fft_size);
        state->engine.inv(state->time_scratch.data(), state->accumulator.data(), fft_size);
        state->accumulator.setZero();
    }
    fft_ = std::move(state);
}

void Linear::process(float** input, float** output, int num_frames)
{
    if (split_oversized_block(input, output, num_frames))
        return;
    update_buffers(input, num_frames);
    const int channels = std::min(in_channels_, out_channels_);
    if (active_implementation_ == LinearImplementation::partitioned_fft)
        process_fft(output, channels, num_frames);
    else
        process_direct(output, channels, num_frames);
    // Outputs beyond the filtered channels are zeroed, so extra output channels carry silence.
    for (int channel = channels; channel < out_channels_; ++channel)
        std::fill_n(output[channel], num_frames, 0.0f);
    advance_buffers(num_frames);
}

void Linear::process_direct(float** output, int channels, int num_frames) noexcept
{
    const int taps = receptive_field_;
    for (int channel = 0; channel < channels; ++channel)
    {
        // The window of frame t is the receptive field ending at the current sample.
        const float* window =
            input_buffers_[static_cast<std::size_t>(channel)].data() + input_buffer_offset_ - taps + 1;
        float* out = output[channel];
        for (int frame = 0; frame < num_frames; ++frame)
            out[frame] = dot(taps_.data(), window + frame, taps) + bias_;
    }
}

void Linear::process_fft(float** output, int channels, int num_frames) noexcept
{
    FftState& state = *fft_;
    const int head = state.head_size;
    const int block = state.block_size;
    const std::int64_t overlap_mask = state.overlap_size - 1; // 4B is a power of two
    for (int channel = 0; channel < channels; ++channel)
    {
        ChannelState& channel_state = state.channels[static_cast<std::size_t>(channel)];
        // Input comes from the history, never from the output array: the host passes the same array
        // for both, and the output of this frame is written before the sample joins the block.
        const float* history =
            input_buffers_[static_cast<std::size_t>(channel)].data() + input_buffer_offset_;
        float* out = output[channel];
        for (int frame = 0; frame < num_frames; ++frame)
        {
            const std::int64_t frame_number = state.frame_counter + frame;
            // This slot holds tail output that earlier block steps added for this frame; clearing
            // it once read lets it collect for frame number + 4B.
            float& pending = channel_state.overlap[static_cast<std::size_t>(frame_number & overlap_mask)];
            const float tail = pending;
            pending = 0.0f;
            // Head: the H newest samples up to this frame against the first H taps, giving the
            // direct part no latency; the tail, delayed by at least H = B samples, arrives through
            // the ring.
            out[frame] = dot(head_taps_.data(), history + frame - head + 1, head) + bias_ + tail;
            if (state.num_partitions > 0)
            {
                // block_fill advances alike in every channel, so all channels reach a full block
                // on the same frame.
                channel_state.block[static_cast<std::size_t>(channel_state.block_fill++)] = history[frame];
                if (channel_state.block_fill == block)
                    run_block_step(channel_state, frame_number);
            }
        }
    }
    // Shared by all channels, so it advances once per call, after each channel has used
    // frame_counter + frame.
    state.frame_counter += num_frames;
}

void Linear::run_block_step(ChannelState& channel, std::int64_t frame) noexcept
{
    FftState& state = *fft_;
    const int fft_size = state.fft_size;
    const int block = state.block_size;
    const int partitions = state.num_partitions;

    // The new spectrum overwrites the oldest in the ring, the one from P blocks ago that no
    // partition needs any more.
    state.engine.fwd(channel.input_spectra.col(channel.spectrum_pos).data(), channel.block.data(), fft_size);

    state.accumulator.setZero();
    for (int partition = 0; partition < partitions; ++partition)
    {
        // Partition p pairs with the input block from p steps ago: with P = 3 and spectrum_pos 1,
        // partitions 0, 1, 2 use slots 1, 0, 2.
        const int input_index = (channel.spectrum_pos - partition + partitions) % partitions;
        state.accumulator += channel.input_spectra.col(input_index) * state.partition_spectra.col(partition);
    }
    state.engine.inv(state.time_scratch.data(), state.accumulator.data(), fft_size);

    // Sample m of the tail belongs to frame (frame + m + H - B + 1); with H = B that is the next frame on.
    const std::int64_t overlap_mask = state.overlap_size - 1;
    // Whenever P > 0, H equals B, so the 2B - 1 samples land on frames frame + 1 to frame + 2B -
    // 1, all within the next 4B and so in distinct ring slots.
    const std::int64_t first_frame = frame + state.head_size - block + 1;
    for (int m = 0; m < fft_size - 1; ++m)
        channel.overlap[static_cast<std::size_t>((first_frame + m) & overlap_mask)] +=
            state.time_scratch[static_cast<std::size_t>(m)];

    // Only the first B samples are cleared; the last B are never written and stay zero as padding.
    std::fill_n(channel.block.begin(), block, 0.0f);
    channel.block_fill = 0;
    // spectrum_pos now points at the oldest spectrum, the slot the next block overwrites.
    channel.spectrum_pos = (channel.spectrum_pos + 1) % partitions;
}
} // namespace zef
