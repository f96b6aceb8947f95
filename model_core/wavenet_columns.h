#pragma once

// Element-wise work on the first columns of column-major blocks. At a handful of channels a
// per-column loop cannot use vector instructions, so blocks whose columns are packed (column
// stride = rows) are handled as one flat run of rows x frames values instead.

#include "model_core/dsp.h"

namespace zef::wavenet::columns
{
template <typename Block> [[nodiscard]] inline bool packed(const Block& block)
{
    return block.outerStride() == block.rows();
}

// destination(:, 0..n) = a(:, 0..n) + b(:, 0..n). Audio thread.
template <typename A, typename B>
inline void add(Matrix& destination, const A& a, const B& b, int num_frames) noexcept
{
    if (packed(a) && packed(b) && destination.rows() == a.rows())
    {
        const Eigen::Index size = a.rows() * num_frames;
        Eigen::Map<Eigen::VectorXf>(destination.data(), size) =
            Eigen::Map<const Eigen::VectorXf>(a.data(), size) +
            Eigen::Map<const Eigen::VectorXf>(b.data(), size);
    }
    else
        destination.leftCols(num_frames) = a.leftCols(num_frames) + b.leftCols(num_frames);
}

// destination(:, 0..n) += a(:, 0..n). Audio thread.
template <typename A> inline void accumulate(Matrix& destination, const A& a, int num_frames) noexcept
{
    if (packed(a) && destination.rows() == a.rows())
    {
        const Eigen::Index size = a.rows() * num_frames;
        Eigen::Map<Eigen::VectorXf>(destination.data(), size) +=
            Eigen::Map<const Eigen::VectorXf>(a.data(), size);
    }
    else
        destination.leftCols(num_frames) += a.leftCols(num_frames);
}

// destination(:, 0..n) = a(:, 0..n). Audio thread.
template <typename A> inline void copy(Matrix& destination, const A& a, int num_frames) noexcept
{
    if (packed(a) && destination.rows() == a.rows())
    {
        const Eigen::Index size = a.rows() * num_frames;
        Eigen::Map<Eigen::VectorXf>(destination.data(), size) =
            Eigen::Map<const Eigen::VectorXf>(a.data(), size);
    }
    else
        destination.leftCols(num_frames) = a.leftCols(num_frames);
}
} // namespace zef::wavenet::columns
