#pragma once

// The "SlimmableContainer" architecture: several complete models, each serving sizes up to its
// max_value, of which exactly one plays at a time; the host switches between them through the
// slimmable interface.

#include "model_core/dsp.h"
#include "model_core/slimmable_model.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace zef::container
{
class ContainerConfig : public ModelConfig
{
public:
    ContainerConfig(nlohmann::json config_json, double expected_sample_rate);

    // Loader thread. Loads every sub-model; the container's own weights are not used.
    [[nodiscard]] std::unique_ptr<DSP> create(std::vector<float> weights,
                                              double expected_sample_rate) override;

    nlohmann::json config;
    double expected_sample_rate = -1.0;
};

// Loader thread. Keeps a copy of the "config" object; nothing is checked until create.
[[nodiscard]] std::unique_ptr<ContainerConfig> parse_config(const nlohmann::json& config,
                                                            double expected_sample_rate);

struct Submodel
{
    double max_value = 0.0;
    std::unique_ptr<DSP> model;
};

class ContainerModel : public DSP, public SlimmableModel
{
public:
    // Loader thread. Throws std::runtime_error when the sub-models are missing, out of order, do not
    // reach size 1 or were trained at another sample rate, and std::invalid_argument when one is not
    // one channel in and one out. The largest sub-model starts active.
    ContainerModel(std::vector<Submodel> submodels, double expected_sample_rate);

    // Audio thread; never blocks, allocates nothing beyond what the active sub-model does.
    void process(float** input, float** output, int num_frames) override;
    void prewarm() override;
    [[nodiscard]] int prewarm_samples() override;
    // Resets the active sub-model. May wait for a size switch in progress.
    void reset(double sample_rate, int max_buffer_size) override;
    void set_prewarm_on_reset(bool prewarm) override;

    // Any thread but the audio thread; may block for a sub-model's reset and prewarm. Sizes below 0
    // count as 0. The chosen sub-model is reset while the audio thread cannot be using it, and
    // only then made active.
    void set_slimmable_size(double size) override;
    [[nodiscard]] std::vector<double> size_breakpoints() const override;

    [[nodiscard]] std::size_t active_index() const { return active_index_.load(); }
    [[nodiscard]] const std::vector<Submodel>& submodels() const { return submodels_; }

private:
    static constexpr unsigned not_processing = ~0u;

    [[nodiscard]] unsigned select(double size) const;

    std::vector<Submodel> submodels_;
    std::atomic<unsigned> active_index_{0};
    // The sub-model the audio thread is processing, or not_processing. A switch waits until the
    // sub-model it is about to reset is not in use.
    std::atomic<unsigned> processing_index_{not_processing};
    std::mutex switch_mutex_;
};
} // namespace zef::container
