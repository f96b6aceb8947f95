/*
 * Provides what all models share: a pass-through process, prewarming with silence, and splitting
 * blocks longer than the configured size into chunks that re-enter the virtual process. Buffer
 * adds a per-channel input history with a write offset: update_buffers writes each block at the
 * offset, advance_buffers moves past it, and rewind_buffers keeps the receptive-field samples
 * before the offset when the next block would not fit.
 */
#include "model_core/dsp.h"

#include "model_core/limits.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace zef
{
DSP::DSP(int in_channels, int out_channels, double expected_sample_rate)
    : expected_sample_rate_(expected_sample_rate)
{
    if (in_channels <= 0 || out_channels <= 0)
        throw std::runtime_error("Channel counts must be positive");
    in_channels_ = in_channels;
    out_channels_ = out_channels;
    chunk_inputs_.resize(static_cast<std::size_t>(in_channels));
    chunk_outputs_.resize(static_cast<std::size_t>(out_channels));
}

void DSP::prewarm()
{
    // A model never sized gets 4096-frame buffers, so its scratch exists before the silent blocks
    // run.
    if (max_buffer_size_ == 0)
        set_max_buffer_size(4096);
    const int samples = prewarm_samples();
    if (samples == 0)
        return;

    // Whole blocks only, so more than prewarm_samples may run; 16 samples with a 4096 block take
    // one call, and the floor of 1 keeps the loop advancing.
    const int block = std::max(max_buffer_size_, 1);
    std::vector<std::vector<float>> inputs(static_cast<std::size_t>(in_channels_),
                                           std::vector<float>(static_cast<std::size_t>(block), 0.0f));
    std::vector<std::vector<float>> outputs(static_cast<std::size_t>(out_channels_),
                                            std::vector<float>(static_cast<std::size_t>(block), 0.0f));
    std::vector<float*> input_pointers;
    std::vector<float*> output_pointers;
    for (auto& channel : inputs)
        input_pointers.push_back(channel.data());
    for (auto& channel : outputs)
        output_pointers.push_back(channel.data());

    // Counted wide: a count near the int limit must not wrap on the last block.
    for (std::int64_t processed = 0; processed < samples; processed += block)
        process(input_pointers.data(), output_pointers.data(), block);
}

void DSP::process(float** input, float** output, int num_frames)
{
    // With one input and two outputs, channel 0 is copied and channel 1 zeroed; extra input
    // channels are ignored, and identical pointers skip the copy.
    const int copied = std::min(in_channels_, out_channels_);
    for (int channel = 0; channel < copied; ++channel)
        if (output[channel] != input[channel])
            std::copy_n(input[channel], num_frames, output[channel]);
    for (int channel = copied; channel < out_channels_; ++channel)
        std::fill_n(output[channel], num_frames, 0.0f);
}

void DSP::reset(double sample_rate, int max_buffer_size)
{
    external_sample_rate_ = sample_rate;
    has_external_sample_rate_ = true;
    set_max_buffer_size(max_buffer_size);
    if (prewarm_on_reset_)
        prewarm();
}

double DSP::loudness() const
{
    if (!has_loudness_)
        throw std::runtime_error("Asked for loudness of a model that doesn't know how loud it is!");
    return loudness_;
}

void DSP::set_loudness(double loudness)
{
    loudness_ = loudness;
    has_loudness_ = true;
}

void DSP::set_input_level(double level_dbu)
{
    input_level_ = static_cast<float>(level_dbu);
    has_input_level_ = true;
}

void DSP::set_output_level(double level_dbu)
{
    output_level_ = static_cast<float>(level_dbu);
    has_output_level_ = true;
}

bool DSP::split_oversized_block(float** input, float** output, int num_frames)
{
    if (max_buffer_size_ <= 0 || num_frames <= max_buffer_size_)
        return false;
    // With a max of 512 and 1200 frames the chunks are 512, 512 and 176. Each fits, so the nested
    // call does not split again, and the member pointer arrays need no allocation.
    for (int start = 0; start < num_frames; start += max_buffer_size_)
    {
        const int frames = std::min(max_buffer_size_, num_frames - start);
        for (int channel = 0; channel < in_channels_; ++channel)
            chunk_inputs_[static_cast<std::size_t>(channel)] = input[channel] + start;
        for (int channel = 0; channel < out_channels_; ++channel)
            chunk_outputs_[static_cast<std::size_t>(channel)] = output[channel] + start;
        process(chunk_inputs_.data(), chunk_outputs_.data(), frames);
    }
    return true;
}

// ---------------------------------------------------------------- Buffer

Buffer::Buffer(int in_channels, int out_channels, int receptive_field, double expected_sample_rate)
    : DSP(in_channels, out_channels, expected_sample_rate)
{
    // The history starts at 32 receptive fields per channel; a file must not make that unbounded.
    limits::check_range("receptive_field", receptive_field, 0, limits::max_lookback);
    // The limit holds for the whole load, so a container's sub-models cannot each take all of it.
    const std::int64_t history = std::int64_t{32} * receptive_field;
    limits::add_history(in_channels, history);
    set_receptive_field(receptive_field, static_cast<int>(history));
}

void Buffer::set_max_buffer_size(int max_buffer_size)
{
    DSP::set_max_buffer_size(max_buffer_size);
    prepare_buffers(max_buffer_size);
}

void Buffer::set_receptive_field(int receptive_field, int input_buffer_size)
{
    receptive_field_ = receptive_field;
    input_buffers_.assign(static_cast<std::size_t>(in_channels_),
                          std::vector<float>(static_cast<std::size_t>(input_buffer_size), 0.0f));
    output_buffers_.assign(static_cast<std::size_t>(out_channels_), std::vector<float>());
    // The offset starts one receptive field in, so the first block sees that many zeros as its
    // past.
    input_buffer_offset_ = receptive_field;
}

void Buffer::prepare_buffers(int num_frames)
{
    if (num_frames <= 0)
        return;
    // Grows, never shrinks, to the first power of two of at least 32 blocks plus the receptive
    // field: 512 frames with receptive field 8 need 16392, giving 32768. Growing zeroes the
    // history.
    const std::int64_t required = std::int64_t{32} * num_frames + receptive_field_;
    for (auto& history : input_buffers_)
    {
        if (static_cast<std::int64_t>(history.size()) >= required)
            continue;
        std::size_t size = 2;
        while (static_cast<std::int64_t>(size) < required)
            size *= 2;
        history.assign(size, 0.0f);
    }
    for (auto& output : output_buffers_)
        output.reserve(static_cast<std::size_t>(num_frames));
}

void Buffer::update_buffers(float** input, int num_frames)
{
    prepare_buffers(num_frames);
    // front() always exists because DSP rejects zero input channels, and every history has the
    // same size.
    if (input_buffer_offset_ + num_frames > static_cast<int>(input_buffers_.front().size()))
        rewind_buffers();
    for (std::size_t channel = 0; channel < input_buffers_.size(); ++channel)
        std::copy_n(input[channel], num_frames, input_buffers_[channel].begin() + input_buffer_offset_);
    for (auto& output : output_buffers_)
        output.assign(static_cast<std::size_t>(num_frames), 0.0f);
}

void Buffer::rewind_buffers()
{
    // Copies the receptive_field_ samples before the offset to the start; with receptive field 8
    // and offset 300, samples 292 to 299 move to 0 to 7.
    for (auto& history : input_buffers_)
        std::copy(history.begin() + (input_buffer_offset_ - receptive_field_),
                  history.begin() + input_buffer_offset_, history.begin());
    input_buffer_offset_ = receptive_field_;
}
} // namespace zef
