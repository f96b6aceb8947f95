/*
 * Builds a model that holds several complete sub-models and plays one of them at a time, chosen by
 * size. parse_config only copies the JSON; create loads each listed sub-model and hands the list
 * to the constructor, which checks order, coverage of size 1, sample rates and channel counts. At
 * run time process announces the sub-model it uses in processing_index_ and confirms it against
 * active_index_. set_slimmable_size, under switch_mutex_, waits until the chosen sub-model is not
 * announced, resets it with the settings reset last recorded, and only then publishes it.
 */
#include "model_core/container_model.h"

#include "model_core/limits.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace zef::container
{
ContainerConfig::ContainerConfig(nlohmann::json config_json, double rate)
    : config(std::move(config_json))
    , expected_sample_rate(rate)
{
}

namespace
{
// index appears only in the message; it is the sub-model's position in the "submodels" list.
void check_mono(const DSP& model, std::size_t index)
{
    if (model.num_input_channels() != 1 || model.num_output_channels() != 1)
        throw std::invalid_argument("ContainerModel: submodel " + std::to_string(index) +
                                    " must have one input and one output channel (got " +
                                    std::to_string(model.num_input_channels()) + " in, " +
                                    std::to_string(model.num_output_channels()) + " out)");
}
} // namespace

std::unique_ptr<ContainerConfig> parse_config(const nlohmann::json& config, double expected_sample_rate)
{
    return std::make_unique<ContainerConfig>(config, expected_sample_rate);
}

std::unique_ptr<DSP> ContainerConfig::create(std::vector<float> /*weights*/, double /*expected_sample_rate*/)
{
    // The shape of "submodels" is checked here rather than in parse_config, so a malformed
    // container fails only when create runs.
    if (!config.is_object() || !config.contains("submodels") || !config.at("submodels").is_array() ||
        config.at("submodels").empty())
        throw std::runtime_error("SlimmableContainer: 'submodels' must be a non-empty array");
    const auto& list = config.at("submodels");
    (void)limits::check_range("SlimmableContainer: number of submodels",
                              static_cast<std::int64_t>(list.size()), 1, limits::max_submodels);
    std::vector<Submodel> submodels;
    for (const auto& element : list)
    {
        Submodel submodel;
        // Both keys are required; at and get throw the JSON library's errors when one is missing
        // or is not a number.
        submodel.max_value = element.at("max_value").get<double>();
        submodel.model = load_model_json(element.at("model"));
        // Refused at the first sub-model that cannot play, before the next one is built.
        check_mono(*submodel.model, submodels.size());
        // Pushed after check_mono, so submodels.size() above is this element's index.
        submodels.push_back(std::move(submodel));
    }
    // The unnamed parameter is ignored; this is the rate stored in the config by parse_config.
    return std::make_unique<ContainerModel>(std::move(submodels), expected_sample_rate);
}

ContainerModel::ContainerModel(std::vector<Submodel> submodels, double expected_sample_rate)
    : DSP(1, 1, expected_sample_rate)
    , submodels_(std::move(submodels))
{
    if (submodels_.empty())
        throw std::runtime_error("ContainerModel: no submodels provided");
    // Strictly ascending: two equal max_values, such as 0.5 and 0.5, are refused.
    for (std::size_t i = 1; i < submodels_.size(); ++i)
        if (!(submodels_[i].max_value > submodels_[i - 1].max_value))
            throw std::runtime_error("ContainerModel: submodels must be sorted by ascending max_value");
    if (submodels_.back().max_value < 1.0)
        throw std::runtime_error("ContainerModel: last submodel max_value must be >= 1.0");
    for (const auto& submodel : submodels_)
    {
        const double rate = submodel.model->expected_sample_rate();
        // -1.0 means an unknown rate on either side, and then no mismatch is reported.
        if (expected_sample_rate != -1.0 && rate != -1.0 && rate != expected_sample_rate)
        {
            std::ostringstream message;
            message << "ContainerModel: submodel sample rate mismatch (expected " << expected_sample_rate
                    << ", got " << rate << ")";
            throw std::runtime_error(message.str());
        }
    }
    // The host checks only the container's own channel counts and hands it one channel each way.
    for (std::size_t i = 0; i < submodels_.size(); ++i)
        check_mono(*submodels_[i].model, i);
    active_index_.store(static_cast<unsigned>(submodels_.size() - 1));
}

// Returns the first sub-model whose max_value exceeds size. With max_values 0.3, 0.6 and 1.0, size
// 0.1 gives 0, size 0.3 gives 1 and size 2.0 falls through to the last.
unsigned ContainerModel::select(double size) const
{
    size = std::max(size, 0.0);
    for (std::size_t i = 0; i < submodels_.size(); ++i)
        if (submodels_[i].max_value > size)
            return static_cast<unsigned>(i);
    return static_cast<unsigned>(submodels_.size() - 1);
}

void ContainerModel::process(float** input, float** output, int num_frames)
{
    // Announce the sub-model before using it, and use it only if it is still the active one, so a
    // switch that has checked the announcement cannot be resetting it.
    unsigned index = active_index_.load();
    for (;;)
    {
        processing_index_.store(index);
        const unsigned confirmed = active_index_.load();
        if (confirmed == index)
            break;
        // A switch published a new index between the load and the store; announce that one instead
        // and confirm again.
        index = confirmed;
    }
    submodels_[index].model->process(input, output, num_frames);
    // Clears the announcement so a switch waiting on this sub-model can go on.
    processing_index_.store(not_processing);
}

void ContainerModel::prewarm()
{
    submodels_[active_index_.load()].model->prewarm();
}

int ContainerModel::prewarm_samples()
{
    return submodels_[active_index_.load()].model->prewarm_samples();
}

void ContainerModel::reset(double sample_rate, int max_buffer_size)
{
    // Held against set_slimmable_size, so the recorded settings and the active index do not change
    // while the other runs.
    const std::lock_guard<std::mutex> lock(switch_mutex_);
    // Recorded so that a later switch resets the newly chosen sub-model with the host's rate and
    // buffer size; only the active one is reset now.
    external_sample_rate_ = sample_rate;
    has_external_sample_rate_ = true;
    max_buffer_size_ = max_buffer_size;
    submodels_[active_index_.load()].model->reset(sample_rate, max_buffer_size);
}

void ContainerModel::set_prewarm_on_reset(bool prewarm)
{
    const std::lock_guard<std::mutex> lock(switch_mutex_);
    prewarm_on_reset_ = prewarm;
    // Passed to every sub-model, so each keeps the setting when it is switched to later.
    for (auto& submodel : submodels_)
        submodel.model->set_prewarm_on_reset(prewarm);
}

void ContainerModel::set_slimmable_size(double size)
{
    const unsigned chosen = select(size);
    // Unlocked early exit; the check is repeated under the lock because another switch may have
    // changed the index meanwhile.
    if (chosen == active_index_.load())
        return;
    const std::lock_guard<std::mutex> lock(switch_mutex_);
    if (chosen == active_index_.load())
        return;
    // A block that began before an earlier switch may still be running the chosen sub-model.
    while (processing_index_.load() == chosen)
        std::this_thread::yield();
    // Before the host has called reset, the container's own expected rate is used.
    const double rate = has_external_sample_rate_ ? external_sample_rate_ : expected_sample_rate_;
    submodels_[chosen].model->reset(rate, max_buffer_size_);
    // Published only after the reset, so process never confirms a sub-model that is still being
    // reset.
    active_index_.store(chosen);
}

std::vector<double> ContainerModel::size_breakpoints() const
{
    std::vector<double> breakpoints;
    // All max_values but the last: 0.3, 0.6 and 1.0 give the breakpoints 0.3 and 0.6.
    for (std::size_t i = 0; i + 1 < submodels_.size(); ++i)
        breakpoints.push_back(submodels_[i].max_value);
    return breakpoints;
}
} // namespace zef::container
