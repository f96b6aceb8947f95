/*
 * Builds narrower copies of a WaveNet from one full weight list and swaps them in while audio
 * plays. The configuration side reads each layer array's allowed widths, and create passes them
 * with the parsed WaveNet settings to SlimmableWavenet, whose constructor checks them and builds
 * the full-size model. A size change maps the size to one width per array and derives the narrowed
 * layer parameters. WeightSlicer then supplies the leading blocks of every weight, a plain WaveNet
 * is built from them, and it is published in an atomic slot. process takes that slot at the start
 * of a block and parks the replaced model in a second slot, which the switching side frees later;
 * a mutex keeps size changes, reset and prewarm from overlapping.
 */
#include "model_core/slimmable_wavenet.h"

#include "model_core/limits.h"
#include "model_core/wavenet.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace zef::slimmable_wavenet
{
namespace
{
using json = nlohmann::json;
using wavenet::FiLMParams;
using wavenet::GatingMode;
using wavenet::LayerArrayParams;

// Returns one list per entry of "layers", in order. An entry without a "slimmable" object gets an
// empty list, which keeps that array at its full width. Throws for any method but the uniform
// slice, and for entries the limits checks reject.
std::vector<std::vector<int>> read_allowed_channels(const json& config)
{
    std::vector<std::vector<int>> lists;
    for (const auto& element : config.at("layers"))
    {
        std::vector<int> allowed;
        if (element.is_object() && element.contains("slimmable") && element.at("slimmable").is_object())
        {
            const json& slimmable = element.at("slimmable");
            const std::string method = slimmable.value("method", std::string());
            if (method != "slice_channels_uniform")
                throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + method + "'");
            if (slimmable.contains("kwargs") && slimmable.at("kwargs").is_object() &&
                slimmable.at("kwargs").contains("allowed_channels"))
            {
                // Entries are taken as written; their order, duplicates and the match with the
                // full width are checked later by the SlimmableWavenet constructor.
                for (const auto& entry : slimmable.at("kwargs").at("allowed_channels"))
                    allowed.push_back(static_cast<int>(limits::check_channels(
                        "allowed_channels entry", limits::read_size(entry, "allowed_channels"))));
            }
            else
            {
                // Every width up to the array's own: checked before the list is built.
                const auto channels =
                    limits::check_channels("channels", limits::read_size(element.at("channels"), "channels"));
                // For channels = 4 this yields {1, 2, 3, 4}.
                for (std::int64_t c = 1; c <= channels; ++c)
                    allowed.push_back(static_cast<int>(c));
            }
        }
        lists.push_back(std::move(allowed));
    }
    return lists;
}

// Reads the full weight list in the general WaveNet's order and keeps the leading block of every
// matrix (for every tap of a convolution) and the leading entries of every bias.
class WeightSlicer
{
public:
    // Keeps a reference, so the full list must outlive the slicer. Each call consumes the next
    // stretch of it, so the calls must follow the full model's weight order exactly.
    explicit WeightSlicer(const std::vector<float>& full)
        : full_(full)
    {
    }

    // rows x columns x taps values (tap innermost), then rows bias values when bias is set.
    void convolution(int rows, int columns, int taps, bool bias, int kept_rows, int kept_columns)
    {
        // Row outermost and tap innermost follows the stored layout. Example: 16 x 16 with 3 taps
        // kept to 8 x 8 reads 768 values and keeps 192; a bias then reads 16 values and keeps 8.
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < columns; ++column)
                for (int tap = 0; tap < taps; ++tap)
                {
                    const float value = next();
                    if (row < kept_rows && column < kept_columns)
                        sliced_.push_back(value);
                }
        if (bias)
            for (int row = 0; row < rows; ++row)
            {
                const float value = next();
                if (row < kept_rows)
                    sliced_.push_back(value);
            }
    }

    // Called once, after the last array: sliced_ is moved out, so the slicer is spent afterwards.
    std::vector<float> finish()
    {
        sliced_.push_back(next()); // the head scale
        return std::move(sliced_);
    }

private:
    float next()
    {
        // Running past the end means the parameters describe more weights than the list holds.
        if (position_ >= full_.size())
            throw std::runtime_error("SlimmableWavenet: the weight list is shorter than the full model");
        return full_[position_++];
    }

    const std::vector<float>& full_;
    std::size_t position_ = 0;
    std::vector<float> sliced_;
};

// Any gating mode but none doubles the dilated convolution's rows, so bottleneck 8 gives 16 rows
// and a cut to 4 keeps the leading 8.
int conv_rows(GatingMode mode, int bottleneck)
{
    return mode == GatingMode::none ? bottleneck : 2 * bottleneck;
}

// With shift set the modulation needs twice the rows, so 8 signal rows become 16.
int film_rows(const FiLMParams& film, int rows)
{
    return film.shift ? 2 * rows : rows;
}
} // namespace

// ---------------------------------------------------------------- configuration

SlimmableWavenetConfig::SlimmableWavenetConfig(nlohmann::json config_json, double rate)
    : config(std::move(config_json))
    , expected_sample_rate(rate)
{
}

std::unique_ptr<ModelConfig> parse_config(const nlohmann::json& config, double expected_sample_rate)
{
    return std::make_unique<SlimmableWavenetConfig>(config, expected_sample_rate);
}

std::unique_ptr<DSP> SlimmableWavenetConfig::create(std::vector<float> weights, double rate)
{
    // The WaveNet settings may sit under "model" or at the top level.
    const json& wavenet_json = config.is_object() && config.contains("model") ? config.at("model") : config;
    // The condition model loaded here is discarded; every built model loads its own.
    const wavenet::WaveNetConfig parsed = wavenet::read_wavenet_config(wavenet_json, rate);
    // The lists come from the same object the WaveNet parser read, so they line up with
    // parsed.layer_arrays; the constructor still checks that the counts agree.
    auto allowed = read_allowed_channels(wavenet_json);
    json condition_json;
    // A missing or null condition_dsp leaves condition_json null, which build takes as no
    // condition model.
    if (wavenet_json.contains("condition_dsp") && !wavenet_json.at("condition_dsp").is_null())
        condition_json = wavenet_json.at("condition_dsp");
    return std::make_unique<SlimmableWavenet>(parsed.layer_arrays, std::move(allowed), parsed.in_channels,
                                              parsed.head_scale, parsed.with_head, std::move(condition_json),
                                              std::move(weights), rate);
}

// ---------------------------------------------------------------- model

SlimmableWavenet::SlimmableWavenet(std::vector<LayerArrayParams> layer_arrays,
                                   std::vector<std::vector<int>> allowed_channels, int in_channels,
                                   float head_scale, bool with_head, nlohmann::json condition_json,
                                   std::vector<float> weights, double expected_sample_rate)
    : DSP(in_channels, layer_arrays.empty() ? 0 : layer_arrays.back().head_size, expected_sample_rate)
    , layer_arrays_(std::move(layer_arrays))
    , allowed_channels_(std::move(allowed_channels))
    , model_in_channels_(in_channels)
    , head_scale_(head_scale)
    , condition_json_(std::move(condition_json))
    , weights_(std::move(weights))
{
    if (allowed_channels_.size() != layer_arrays_.size())
        throw std::runtime_error(
            "SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
    bool any = false;
    for (std::size_t a = 0; a < allowed_channels_.size(); ++a)
    {
        const auto& allowed = allowed_channels_[a];
        if (allowed.empty())
            continue;
        any = true;
        // std::greater_equal finds the first pair that does not strictly rise, so duplicates are
        // rejected as well as falling entries.
        if (std::adjacent_find(allowed.begin(), allowed.end(), std::greater_equal<>()) != allowed.end())
            throw std::runtime_error("SlimmableWavenet: allowed_channels must be sorted ascending");
        // Together with the rising order this makes the last entry the largest, so the largest
        // size always restores the full array.
        if (allowed.back() != layer_arrays_[a].channels)
            throw std::runtime_error(
                "SlimmableWavenet: last allowed_channels entry must equal the full channel "
                "count for that array");
        // A reduced array needs at least one channel; the list comes from the file.
        if (allowed.front() < 1)
            throw std::invalid_argument("SlimmableWavenet: allowed_channels entries must be at least 1");
    }
    // With no list anywhere, every size would select the full model.
    if (!any)
        throw std::runtime_error("SlimmableWavenet: at least one layer array must have allowed_channels");
    if (with_head)
        throw std::runtime_error("SlimmableWavenet: post-stack head is not supported");

    std::vector<int> full;
    for (const auto& array : layer_arrays_)
        full.push_back(array.channels);
    // The full model plays from the start; both records hold the full list, so the first size
    // change compares against what really plays.
    active_ = build(full);
    newest_channels_ = full;
    previous_channels_ = full;
}

SlimmableWavenet::~SlimmableWavenet()
{
    delete staged_.exchange(nullptr);
    delete retired_.exchange(nullptr);
}

// Picks entry floor(count x size) of each list, clamped to the last entry, so each list splits the
// size range into equal spans. Example: {4, 8, 16} gives 4 below 1/3, 8 below 2/3, and 16 from
// there on, sizes above 1 included; arrays without a list stay full.
std::vector<int> SlimmableWavenet::channels_for_size(double size) const
{
    // Below 0 (and not a number) count as 0.
    if (!(size >= 0.0))
        size = 0.0;
    std::vector<int> channels;
    for (std::size_t a = 0; a < layer_arrays_.size(); ++a)
    {
        const auto& allowed = allowed_channels_[a];
        if (allowed.empty())
        {
            channels.push_back(layer_arrays_[a].channels);
            continue;
        }
        const auto count = static_cast<double>(allowed.size());
        const double position = std::floor(count * size);
        const std::size_t index =
            position >= count - 1.0 ? allowed.size() - 1 : static_cast<std::size_t>(position);
        channels.push_back(allowed[index]);
    }
    return channels;
}

// The points are i / count for each list, the same spans channels_for_size cuts. Lists of
// different lengths are merged, sorted and deduplicated, so lists of 3 and 2 entries give 1/3, 1/2
// and 2/3.
std::vector<double> SlimmableWavenet::size_breakpoints() const
{
    std::vector<double> breakpoints;
    for (const auto& allowed : allowed_channels_)
        for (std::size_t i = 1; i < allowed.size(); ++i)
            breakpoints.push_back(static_cast<double>(i) / static_cast<double>(allowed.size()));
    std::sort(breakpoints.begin(), breakpoints.end());
    breakpoints.erase(std::unique(breakpoints.begin(), breakpoints.end()), breakpoints.end());
    return breakpoints;
}

std::vector<LayerArrayParams> SlimmableWavenet::sliced_arrays(const std::vector<int>& channels) const
{
    // Rejects layouts whose weights a leading-block cut cannot produce, before any parameter is
    // changed.
    for (const auto& array : layer_arrays_)
    {
        if (array.head_kernel_size != 1)
            throw std::runtime_error(
                "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head "
                "kernel_size > 1 is not implemented)");
        if (array.groups_input != 1)
            throw std::runtime_error("SlimmableWavenet: groups_input > 1 not supported");
        if (array.groups_input_mixin != 1)
            throw std::runtime_error("SlimmableWavenet: groups_input_mixin > 1 not supported");
        if (array.layer1x1.active && array.layer1x1.groups != 1)
            throw std::runtime_error("SlimmableWavenet: layer1x1 groups > 1 not supported");
        if (array.head1x1.active && array.head1x1.groups != 1)
            throw std::runtime_error("SlimmableWavenet: head1x1 groups > 1 not supported");
        // Grouped weights are not one leading block of a full matrix, so they cannot be sliced.
        for (const FiLMParams* film :
             {&array.conv_pre_film, &array.conv_post_film, &array.input_mixin_pre_film,
              &array.input_mixin_post_film, &array.activation_pre_film, &array.activation_post_film,
              &array.layer1x1_post_film, &array.head1x1_post_film})
            if (film->active && film->groups != 1)
                throw std::runtime_error("SlimmableWavenet: FiLM groups > 1 not supported");
    }
    // Only the widths change; every other setting of each full array is copied.
    std::vector<LayerArrayParams> sliced = layer_arrays_;
    // The constructor's checks leave at least one array, so last does not wrap.
    const std::size_t last = sliced.size() - 1;
    for (std::size_t a = 0; a < sliced.size(); ++a)
    {
        LayerArrayParams& array = sliced[a];
        const std::int64_t full_channels = array.channels;
        const std::int64_t c = channels[a];
        array.channels = channels[a];
        // With a layer1x1 the bottleneck shrinks in proportion, rounded down and at least 1: full
        // 16 channels with bottleneck 8 cut to 4 gives 2, and cut to 1 gives 1. Without it the
        // bottleneck equals the channel count.
        array.bottleneck =
            array.layer1x1.active
                ? static_cast<int>(std::max<std::int64_t>(1, c * array.bottleneck / full_channels))
                : channels[a];
        // Each array reads the previous array's width and its head feeds the next array's width,
        // so neighbours agree. The first input and the last head output keep the sizes the DSP
        // base was given.
        if (a > 0)
            array.input_size = channels[a - 1];
        if (a < last)
            array.head_size = channels[a + 1];
    }
    return sliced;
}

std::vector<float> SlimmableWavenet::sliced_weights(const std::vector<int>& channels) const
{
    const std::vector<LayerArrayParams> sliced = sliced_arrays(channels);
    // The slicer walks the full weights in stored order: the input rechannel, then for each layer
    // the dilated convolution, the condition mixin, the optional 1x1s and the active modulations,
    // then the head rechannel.
    WeightSlicer slicer(weights_);
    for (std::size_t a = 0; a < layer_arrays_.size(); ++a)
    {
        const LayerArrayParams& full = layer_arrays_[a];
        const LayerArrayParams& cut = sliced[a];
        const int condition = full.condition_size;
        // The rechannel has no bias; its rows are the array's channels and its columns the array's
        // input.
        slicer.convolution(full.channels, full.input_size, 1, false, cut.channels, cut.input_size);
        for (std::size_t k = 0; k < full.dilations.size(); ++k)
        {
            const int rows = conv_rows(full.gating_modes[k], full.bottleneck);
            const int kept = conv_rows(full.gating_modes[k], cut.bottleneck);
            slicer.convolution(rows, full.channels, full.kernel_sizes[k], true, kept, cut.channels);
            // The condition input keeps all its columns; only its rows follow the cut convolution.
            slicer.convolution(rows, condition, 1, false, kept, condition);
            if (full.layer1x1.active)
                slicer.convolution(full.channels, full.bottleneck, 1, true, cut.channels, cut.bottleneck);
            // The head1x1 output rows are never cut; only its bottleneck inputs shrink.
            const int head_rows = full.head1x1.out_channels;
            if (full.head1x1.active)
                slicer.convolution(head_rows, full.bottleneck, 1, true, head_rows, cut.bottleneck);
            // The modulations in their weight order, each with its full and kept signal rows.
            const struct
            {
                const FiLMParams& film;
                int full_rows;
                int kept_rows;
            } films[] = {{full.conv_pre_film, full.channels, cut.channels},
                         {full.conv_post_film, rows, kept},
                         {full.input_mixin_pre_film, condition, condition},
                         {full.input_mixin_post_film, rows, kept},
                         {full.activation_pre_film, rows, kept},
                         {full.activation_post_film, full.bottleneck, cut.bottleneck},
                         {full.layer1x1_post_film, full.channels, cut.channels},
                         {full.head1x1_post_film, head_rows, head_rows}};
            // Each active modulation is a 1x1 from the condition with a bias, and its rows follow
            // film_rows for both the full and the kept width.
            for (const auto& f : films)
                if (f.film.active)
                    slicer.convolution(film_rows(f.film, f.full_rows), condition, 1, true,
                                       film_rows(f.film, f.kept_rows), condition);
        }
        // The head rechannel reads the head1x1 output when there is one and the bottleneck
        // otherwise, and it keeps its full kernel size.
        const int full_head_input = full.head1x1.active ? full.head1x1.out_channels : full.bottleneck;
        const int kept_head_input = full.head1x1.active ? full.head1x1.out_channels : cut.bottleneck;
        slicer.convolution(full.head_size, full_head_input, full.head_kernel_size, full.head_bias,
                           cut.head_size, kept_head_input);
    }
    return slicer.finish();
}

std::unique_ptr<SlimmableWavenet::StagedSlimModel>
SlimmableWavenet::build(const std::vector<int>& channels) const
{
    // A list equal to the full widths skips slicing and reuses the stored parameters and weights.
    // This runs under switch_mutex_ or in the constructor, because it reads what reset and
    // set_prewarm_on_reset write.
    bool full = true;
    for (std::size_t a = 0; a < layer_arrays_.size(); ++a)
        full = full && channels[a] == layer_arrays_[a].channels;
    std::vector<LayerArrayParams> arrays = full ? layer_arrays_ : sliced_arrays(channels);
    std::vector<float> weights = full ? weights_ : sliced_weights(channels);
    // Each built model loads its own condition model from the stored JSON.
    std::unique_ptr<DSP> condition = condition_json_.is_null() ? nullptr : load_model_json(condition_json_);
    const double rate = sample_rate_ > 0.0 ? sample_rate_ : expected_sample_rate_;
    auto staged = std::make_unique<StagedSlimModel>();
    staged->model = std::make_unique<wavenet::WaveNet>(model_in_channels_, arrays, head_scale_, false,
                                                       std::nullopt, weights, std::move(condition), rate);
    staged->model->set_prewarm_on_reset(prewarm_on_reset_);
    staged->channels = channels;
    // Once reset has run, the new model gets the same rate and block size at once, so process can
    // play it without resetting it.
    if (block_size_ > 0)
        staged->model->reset(sample_rate_, block_size_);
    return staged;
}

void SlimmableWavenet::free_retired()
{
    // Runs only under switch_mutex_, off the audio thread.
    delete retired_.exchange(nullptr);
}

void SlimmableWavenet::set_slimmable_size(double size)
{
    // Depends only on data fixed at construction, so it is worked out before taking the lock.
    const std::vector<int> wanted = channels_for_size(size);
    const std::lock_guard<std::mutex> lock(switch_mutex_);
    free_retired();
    // Take any waiting model back; then what plays is known without asking the audio thread.
    std::unique_ptr<StagedSlimModel> waiting(staged_.exchange(nullptr));
    // The exchange is atomic: either process already took the waiting model, or it comes back here
    // never having played, and the model listed before it still plays.
    const std::vector<int> playing = waiting ? previous_channels_ : newest_channels_;
    // Already built for this size, so it is put back rather than built again.
    if (waiting && waiting->channels == wanted)
    {
        staged_.store(waiting.release());
        return;
    }
    waiting.reset();
    // Both records now name the playing list. If build throws below they stay that way, and
    // nothing waits.
    newest_channels_ = playing;
    previous_channels_ = playing;
    // Example: {16} playing with {8} waiting and a request for {16} drops the waiting model and
    // builds nothing.
    if (wanted == playing)
        return; // a pending change, if any, is dropped
    // Building may be slow and may throw; it holds the lock but never stalls process, which does
    // not take it.
    auto model = build(wanted);
    newest_channels_ = wanted;
    staged_.store(model.release());
}

void SlimmableWavenet::process(float** input, float** output, int num_frames)
{
    // One exchange per block, so a model staged now plays from the next block on.
    if (StagedSlimModel* next = staged_.exchange(nullptr))
    {
        StagedSlimModel* replaced = active_.release();
        active_.reset(next);
        // The switching thread frees it; should the slot still be full, the older one goes here.
        delete retired_.exchange(replaced);
    }
    active_->model->process(input, output, num_frames);
}

void SlimmableWavenet::prewarm()
{
    // The lock keeps set_slimmable_size from replacing or dropping the waiting model while it is
    // used here.
    const std::lock_guard<std::mutex> lock(switch_mutex_);
    active_->model->prewarm();
    // The waiting model is prepared as well, so it needs nothing when process picks it up.
    if (StagedSlimModel* waiting = staged_.load())
        waiting->model->prewarm();
}

void SlimmableWavenet::reset(double sample_rate, int max_buffer_size)
{
    const std::lock_guard<std::mutex> lock(switch_mutex_);
    external_sample_rate_ = sample_rate;
    has_external_sample_rate_ = true;
    max_buffer_size_ = max_buffer_size;
    // Stored so that models built later start with this rate and block size.
    sample_rate_ = sample_rate;
    block_size_ = max_buffer_size;
    // Besides set_slimmable_size, this is where a retired model gets freed.
    free_retired();
    active_->model->reset(sample_rate, max_buffer_size);
    if (StagedSlimModel* waiting = staged_.load())
        waiting->model->reset(sample_rate, max_buffer_size);
}

void SlimmableWavenet::set_prewarm_on_reset(bool prewarm)
{
    const std::lock_guard<std::mutex> lock(switch_mutex_);
    prewarm_on_reset_ = prewarm;
    active_->model->set_prewarm_on_reset(prewarm);
    if (StagedSlimModel* waiting = staged_.load())
        waiting->model->set_prewarm_on_reset(prewarm);
}

const DSP* SlimmableWavenet::staged_model() const
{
    // Read without the lock, so the pointer stays valid only while no size change runs, as the
    // header requires.
    const StagedSlimModel* waiting = staged_.load();
    return waiting != nullptr ? waiting->model.get() : nullptr;
}
} // namespace zef::slimmable_wavenet
