#pragma once

// A WaveNet whose layer arrays can run narrower: each array lists the channel counts it may be
// cut to, and a narrower model keeps the leading rows and columns of every full weight matrix.
// One plain WaveNet plays at a time; a size change builds the new one off the audio thread and
// hands it over through a slot that the audio thread empties at the start of a block.

#include "model_core/dsp.h"
#include "model_core/slimmable_model.h"
#include "model_core/wavenet_config.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace zef::slimmable_wavenet
{
class SlimmableWavenetConfig : public ModelConfig
{
public:
    SlimmableWavenetConfig(nlohmann::json config_json, double expected_sample_rate);

    // Loader thread. Reads the WaveNet configuration and the allowed channel lists and builds the
    // full-size model.
    [[nodiscard]] std::unique_ptr<DSP> create(std::vector<float> weights,
                                              double expected_sample_rate) override;

    nlohmann::json config;
    double expected_sample_rate = -1.0;
};

// Loader thread. Keeps a copy of the "config" object; the work happens in create.
[[nodiscard]] std::unique_ptr<ModelConfig> parse_config(const nlohmann::json& config,
                                                        double expected_sample_rate);

class SlimmableWavenet : public DSP, public SlimmableModel
{
public:
    // A built model and the channel list (one entry per layer array) it was built for.
    struct StagedSlimModel
    {
        std::unique_ptr<DSP> model;
        std::vector<int> channels;
    };

    // Loader thread. Checks the lists and builds the full-size model; throws std::runtime_error
    // (std::invalid_argument for impossible list entries) and builds nothing on failure.
    SlimmableWavenet(std::vector<wavenet::LayerArrayParams> layer_arrays,
                     std::vector<std::vector<int>> allowed_channels, int in_channels, float head_scale,
                     bool with_head, nlohmann::json condition_json, std::vector<float> weights,
                     double expected_sample_rate);
    ~SlimmableWavenet() override;
    SlimmableWavenet(const SlimmableWavenet&) = delete;
    SlimmableWavenet& operator=(const SlimmableWavenet&) = delete;

    // Audio thread; never blocks, allocates nothing. Takes a model waiting in the staged slot first;
    // the replaced model goes to a retire slot that the switching thread empties.
    void process(float** input, float** output, int num_frames) override;
    // Host thread (the one that calls process); may wait for a size change in progress.
    void prewarm() override;
    void reset(double sample_rate, int max_buffer_size) override;
    void set_prewarm_on_reset(bool prewarm) override;

    // Any thread but the audio thread; builds, sizes and prewarms the model for the size there, and
    // may block while it does. Sizes below 0 count as 0. Throws when the reduced model cannot be
    // built; the playing model is then unchanged and nothing waits.
    void set_slimmable_size(double size) override;
    [[nodiscard]] std::vector<double> size_breakpoints() const override;

    // The channel list a size selects.
    [[nodiscard]] std::vector<int> channels_for_size(double size) const;

    // For inspection on the thread that calls process, while nothing else runs: the playing model
    // and its channel list, and the model waiting to be taken (or null).
    [[nodiscard]] const DSP& active_model() const { return *active_->model; }
    [[nodiscard]] const std::vector<int>& active_channels() const { return active_->channels; }
    [[nodiscard]] const DSP* staged_model() const;

private:
    [[nodiscard]] std::unique_ptr<StagedSlimModel> build(const std::vector<int>& channels) const;
    [[nodiscard]] std::vector<wavenet::LayerArrayParams>
    sliced_arrays(const std::vector<int>& channels) const;
    [[nodiscard]] std::vector<float> sliced_weights(const std::vector<int>& channels) const;
    void free_retired();

    std::vector<wavenet::LayerArrayParams> layer_arrays_;
    std::vector<std::vector<int>> allowed_channels_;
    int model_in_channels_ = 1;
    float head_scale_ = 1.0f;
    nlohmann::json condition_json_;
    std::vector<float> weights_;

    // Owned by the thread that calls process.
    std::unique_ptr<StagedSlimModel> active_;
    // Slots that own what they hold: a model waiting for the audio thread, and one it has replaced.
    std::atomic<StagedSlimModel*> staged_{nullptr};
    std::atomic<StagedSlimModel*> retired_{nullptr};

    // Guards everything below and the size-changing work; never taken by process.
    mutable std::mutex switch_mutex_;
    // The switching side's own record, so it never reads what the audio thread writes: the list of
    // the newest model handed over (or installed), and the list that played before it.
    std::vector<int> newest_channels_;
    std::vector<int> previous_channels_;
    int block_size_ = 0;
    double sample_rate_ = 0.0;
};
} // namespace zef::slimmable_wavenet
