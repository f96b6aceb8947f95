/*
 * Combines the two halves of a pre-activation, column by column. Gating multiplies the primary
 * activation of the top channels_ rows by the secondary activation of the bottom rows. Blending
 * mixes the top rows with their activated form, weighted by the secondary activation of the bottom
 * rows. Each frame is first copied into scratch columns, which lets the output overlap the input's
 * top rows.
 */
#include "model_core/wavenet_gating.h"

#include <stdexcept>

namespace zef::wavenet
{
GatingActivation::GatingActivation(activations::ActivationPtr primary, activations::ActivationPtr secondary,
                                   int channels)
    : primary_(std::move(primary))
    , secondary_(std::move(secondary))
    , channels_(channels)
{
    if (channels <= 0)
        throw std::invalid_argument("GatingActivation: number of input channels must be positive");
    // Sized once here, so each per-frame copy already matches its scratch column's shape.
    signal_column_.setZero(channels, 1);
    gate_column_.setZero(channels, 1);
}

void GatingActivation::apply(const ConstMatrixRef& input, MatrixRef output, int num_frames) noexcept
{
    for (int t = 0; t < num_frames; ++t)
    {
        signal_column_ = input.col(t).head(channels_);
        gate_column_ = input.col(t).tail(channels_);
        primary_->apply(MatrixRef(signal_column_));
        secondary_->apply(MatrixRef(gate_column_));
        output.col(t) = signal_column_.cwiseProduct(gate_column_);
    }
}

BlendingActivation::BlendingActivation(activations::ActivationPtr primary,
                                       activations::ActivationPtr secondary, int channels)
    : primary_(std::move(primary))
    , secondary_(std::move(secondary))
    , channels_(channels)
{
    if (channels <= 0)
        throw std::invalid_argument("BlendingActivation: number of input channels must be positive");
    input_column_.setZero(channels, 1);
    activated_column_.setZero(channels, 1);
    alpha_column_.setZero(channels, 1);
}

void BlendingActivation::apply(const ConstMatrixRef& input, MatrixRef output, int num_frames) noexcept
{
    for (int t = 0; t < num_frames; ++t)
    {
        input_column_ = input.col(t).head(channels_);
        // The raw copy stays in input_column_ for the (1 - alpha) term, while activated_column_ is
        // overwritten by the primary activation.
        activated_column_ = input_column_;
        alpha_column_ = input.col(t).tail(channels_);
        primary_->apply(MatrixRef(activated_column_));
        secondary_->apply(MatrixRef(alpha_column_));
        // With alpha 0.25, input 2 and primary output 1, the result is 0.75 * 2 + 0.25 * 1 = 1.75.
        output.col(t) = ((1.0f - alpha_column_.array()) * input_column_.array() +
                         alpha_column_.array() * activated_column_.array())
                            .matrix();
    }
}
} // namespace zef::wavenet
