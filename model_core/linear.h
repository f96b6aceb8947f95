#pragma once

// The "Linear" architecture: an FIR filter of receptive_field taps plus an optional bias, computed
// directly or by uniformly partitioned FFT convolution with a directly computed head (no latency).

#include "model_core/dsp.h"

#include <Eigen/Dense>
#include <unsupported/Eigen/FFT>

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zef
{
enum class LinearImplementation
{
    automatic = 0,
    direct = 1,
    partitioned_fft = 2
};

namespace linear
{
class LinearConfig : public ModelConfig
{
public:
    int receptive_field = 0;
    bool bias = false;
    int in_channels = 1;
    int out_channels = 1;
    LinearImplementation implementation = LinearImplementation::automatic;

    // Loader thread.
    [[nodiscard]] std::unique_ptr<DSP> create(std::vector<float> weights,
                                              double expected_sample_rate) override;
};

// Loader thread. Reads and checks the "config" object.
[[nodiscard]] std::unique_ptr<LinearConfig> parse_config(const nlohmann::json& config,
                                                         double expected_sample_rate);
[[nodiscard]] LinearImplementation parse_implementation(const std::string& value);

// Responses up to this many taps run directly when the implementation is left to the tap count.
inline constexpr int auto_direct_max_taps = 256;
} // namespace linear

class Linear : public Buffer
{
public:
    using Complex = std::complex<float>;

    struct ChannelState
    {
        std::vector<float> block;       // N: current input block in the first B positions
        Eigen::ArrayXXcf input_spectra; // (N/2 + 1) x P: ring of the last P input block spectra
        std::vector<float> overlap;     // 4B: output still to add, by frame number modulo 4B
        int block_fill = 0;
        int spectrum_pos = 0;
    };

    struct FftState
    {
        int block_size = 0;     // B
        int fft_size = 0;       // N = 2B
        int head_size = 0;      // H = min(B, receptive_field), computed directly
        int num_partitions = 0; // P
        int overlap_size = 0;   // 4B
        std::int64_t frame_counter = 0;
        Eigen::ArrayXXcf partition_spectra; // (N/2 + 1) x P, half spectra of the tail partitions
        std::vector<ChannelState> channels;
        Eigen::ArrayXcf accumulator;
        std::vector<float> time_scratch;
        Eigen::FFT<float> engine;
    };

    // Loader thread. Fails when the weight count does not match before allocating anything.
    Linear(const linear::LinearConfig& config, std::vector<float> weights, double expected_sample_rate);

    // Audio thread; allocates nothing after reset. Input and output may be the same arrays.
    void process(float** input, float** output, int num_frames) override;
    // Loader thread: sizes the history and rebuilds the FFT state (pending output is dropped).
    void set_max_buffer_size(int max_buffer_size) override;

    [[nodiscard]] LinearImplementation implementation() const { return implementation_; }
    // direct or partitioned_fft.
    [[nodiscard]] LinearImplementation active_implementation() const { return active_implementation_; }
    [[nodiscard]] const FftState* fft_state() const { return fft_.get(); }
    [[nodiscard]] int receptive_field() const { return receptive_field_; }

private:
    void choose_implementation();
    void build_fft_state();
    void process_direct(float** output, int channels, int num_frames) noexcept;
    void process_fft(float** output, int channels, int num_frames) noexcept;
    void run_block_step(ChannelState& channel, std::int64_t frame) noexcept;

    std::vector<float> taps_;
    std::vector<float> head_taps_;
    float bias_ = 0.0f;
    std::vector<float> impulse_response_;
    LinearImplementation implementation_ = LinearImplementation::automatic;
    LinearImplementation active_implementation_ = LinearImplementation::direct;
    std::unique_ptr<FftState> fft_;
};
} // namespace zef
