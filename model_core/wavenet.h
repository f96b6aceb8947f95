#pragma once

// The general WaveNet model: layer arrays whose head outputs chain from array to array, an
// optional post-stack head, a head scale, and an optional condition model.

#include "model_core/dsp.h"
#include "model_core/wavenet_config.h"
#include "model_core/wavenet_head.h"
#include "model_core/wavenet_layer_array.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zef::wavenet
{
class WaveNet : public DSP
{
public:
    // Loader thread. Checks the shape, counts the weights the shape needs against the list before
    // it allocates anything, then builds and reads the weights; the list's last value is the
    // head scale. Throws on any mismatch; no model is built then.
    WaveNet(int in_channels, const std::vector<LayerArrayParams>& layer_arrays, float head_scale,
            bool with_head, std::optional<HeadParams> head, const std::vector<float>& weights,
            std::unique_ptr<DSP> condition_dsp, double expected_sample_rate);

    // Loader thread: the number of weights a model of this shape reads, head scale included.
    [[nodiscard]] static std::int64_t count_weights(const std::vector<LayerArrayParams>& layer_arrays,
                                                    const std::optional<HeadParams>& head);

    // Audio thread; allocates nothing. Blocks longer than the prepared size run in chunks.
    void process(float** input, float** output, int num_frames) override;
    [[nodiscard]] int prewarm_samples() override { return prewarm_samples_; }
    void set_prewarm_on_reset(bool prewarm) override;
    // Loader or audio-setup thread: sizes every buffer and clears the convolution histories.
    void set_max_buffer_size(int max_buffer_size) override;
    void reset(double sample_rate, int max_buffer_size) override;

    [[nodiscard]] float head_scale() const { return head_scale_; }

protected:
    virtual void compute_condition(int num_frames);
    virtual void load_input(float** input, int num_frames);
    [[nodiscard]] virtual int condition_input_channels() const { return num_input_channels(); }

private:
    void process_chunk(float** input, float** output, int num_frames) noexcept;

    Matrix input_;
    Matrix condition_;
    std::unique_ptr<DSP> condition_dsp_;
    std::vector<std::vector<float>> condition_input_;
    std::vector<std::vector<float>> condition_output_;
    std::vector<float*> condition_input_pointers_;
    std::vector<float*> condition_output_pointers_;
    std::vector<LayerArray> layer_arrays_;
    float head_scale_ = 1.0f;
    std::unique_ptr<WaveNetHead> head_;
    Matrix head_input_;
    int prewarm_samples_ = 0;
    // Offset channel pointers for blocks that are split into chunks.
    std::vector<float*> chunk_input_;
    std::vector<float*> chunk_output_;
};
} // namespace zef::wavenet
