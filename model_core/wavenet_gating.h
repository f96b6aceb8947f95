#pragma once

// The two-input nonlinearities of gated and blended WaveNet layers: the top half of the
// pre-activation is the signal, the bottom half drives the gate or the blend.

#include "model_core/activations.h"

namespace zef::wavenet
{
class GatingActivation
{
public:
    // Throws std::invalid_argument when channels is not above 0.
    GatingActivation(activations::ActivationPtr primary, activations::ActivationPtr secondary, int channels);

    // Audio thread. output(:, t) = primary(input top rows) * secondary(input bottom rows), column by
    // column; the output may be the input's own top rows.
    void apply(const ConstMatrixRef& input, MatrixRef output, int num_frames) noexcept;

private:
    activations::ActivationPtr primary_;
    activations::ActivationPtr secondary_;
    int channels_;
    Matrix signal_column_;
    Matrix gate_column_;
};

class BlendingActivation
{
public:
    BlendingActivation(activations::ActivationPtr primary, activations::ActivationPtr secondary,
                       int channels);

    // Audio thread. output = (1 - alpha) * a + alpha * primary(a), with a the top rows and alpha the
    // secondary activation of the bottom rows; the output may be the input's own top rows.
    void apply(const ConstMatrixRef& input, MatrixRef output, int num_frames) noexcept;

private:
    activations::ActivationPtr primary_;
    activations::ActivationPtr secondary_;
    int channels_;
    Matrix input_column_;
    Matrix activated_column_;
    Matrix alpha_column_;
};
} // namespace zef::wavenet
