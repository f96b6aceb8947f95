#pragma once

// Matrix products at a handful of channels with the shape fixed at compile time. Eigen's general
// product spends a few hundred nanoseconds setting up each call, which outweighs the arithmetic of
// a 3 x 3 or 8 x 8 weight over a block; a coefficient-wise product of fixed size has no set-up and
// keeps the weights in registers. The convolutions look their kernels up once, when their shape is
// known, and keep the weights in the order the kernels read them.

#include <Eigen/Dense>

#include <array>

namespace zef::small_product
{
// assign: output (rows x num_frames, columns packed) = W x input + b, where input is cols x
// num_frames with columns input_stride apart. accumulate: output += W x input. W and b come from
// pack. Audio thread; allocates nothing.
using Kernel = void (*)(const float* packed, const float* input, Eigen::Index input_stride, float* output,
                        Eigen::Index num_frames) noexcept;
// Fills packed_size values from W (rows x cols, column-major) and b (rows values; null for none).
using Packer = void (*)(const float* weights, const float* bias, float* packed) noexcept;

struct Kernels
{
    Kernel assign = nullptr;
    Kernel accumulate = nullptr;
    Packer pack = nullptr;
    int packed_size = 0;
    [[nodiscard]] explicit operator bool() const { return assign != nullptr; }
};

// Channel counts with a fixed-size kernel, for rows and columns alike.
inline constexpr std::array<int, 8> sizes = {1, 2, 3, 4, 6, 8, 12, 16};

// The kernels for a rows x cols weight, or empty ones where the general product serves better
// (shapes beyond the table, and a few in it). Any thread; allocates nothing.
[[nodiscard]] Kernels find(int rows, int cols) noexcept;

// ---------------------------------------------------------------- any shape in the table

// Packed as W (column-major) then b.
template <int Rows, int Cols> struct ByColumns
{
    using Weights = Eigen::Matrix<float, Rows, Cols>;
    using Bias = Eigen::Matrix<float, Rows, 1>;
    static constexpr int packed_size = Rows * Cols + Rows;

    static void pack(const float* weights, const float* bias, float* packed) noexcept
    {
        Eigen::Map<Weights> w(packed);
        Eigen::Map<Bias> b(packed + Rows * Cols);
        w = Eigen::Map<const Weights>(weights);
        if (bias != nullptr)
            b = Eigen::Map<const Bias>(bias);
        else
            b.setZero();
    }

    template <bool Accumulate>
    static void multiply(const float* packed, const float* input, Eigen::Index input_stride, float* output,
                         Eigen::Index num_frames) noexcept
    {
        using Column = Eigen::Map<const Eigen::Matrix<float, Cols, 1>>;
        using Result = Eigen::Map<Bias>;
        // Local copies: the compiler can keep them in registers, as it cannot know output never
        // aliases them.
        const Weights w = Eigen::Map<const Weights>(packed);
        const Bias b = Eigen::Map<const Bias>(packed + Rows * Cols);
        for (Eigen::Index frame = 0; frame < num_frames; ++frame)
        {
            const Column x(input + frame * input_stride);
            Result y(output + frame * Rows);
            if constexpr (Accumulate)
                y.noalias() += w.lazyProduct(x);
            else
                y.noalias() = b + w.lazyProduct(x);
        }
    }
};

// ---------------------------------------------------------------- 3 x 3

// Column by column, three rows fill no vector register, so with packed columns the block is taken
// as one run of 3 x frames values: output value k is the sum over d = -2..2 of the input run
// shifted by d times W(k mod 3, k mod 3 + d), a pattern that repeats every 24 values (zero where
// the column index leaves 0..2). Five multiply-adds on eight lanes give 24 useful ones. A group of
// eight frames also reads into the frames either side of it, so the first frame and the last few go
// column by column and no read leaves the block. Those zero weights meet a neighbouring frame's
// values, so a non-finite input also spoils its neighbours' outputs; finite inputs give the plain
// product. Packed as ByColumns, then the patterns, then b repeated.
struct ThreeByThree
{
    using Plain = ByColumns<3, 3>;
    using Lanes = Eigen::Array<float, 8, 1>;
    static constexpr int group = 8;
    static constexpr int patterns = Plain::packed_size;
    static constexpr int repeated_bias = patterns + 3 * 5 * 8;
    static constexpr int packed_size = repeated_bias + 3 * 8;

    static void pack(const float* weights, const float* bias, float* packed) noexcept
    {
        Plain::pack(weights, bias, packed);
        for (int part = 0; part < 3; ++part)
            for (int lane = 0; lane < 8; ++lane)
            {
                const int row = (8 * part + lane) % 3;
                for (int d = -2; d <= 2; ++d)
                {
                    const int col = row + d;
                    packed[patterns + (part * 5 + d + 2) * 8 + lane] =
                        col >= 0 && col < 3 ? weights[row + 3 * col] : 0.0f;
                }
                packed[repeated_bias + part * 8 + lane] = bias != nullptr ? bias[row] : 0.0f;
            }
    }

    template <bool Accumulate>
    static void multiply(const float* packed, const float* input, Eigen::Index input_stride, float* output,
                         Eigen::Index num_frames) noexcept
    {
        if (input_stride != 3 || num_frames < group + 2)
            return Plain::multiply<Accumulate>(packed, input, input_stride, output, num_frames);

        using In = Eigen::Map<const Lanes>;
        using Out = Eigen::Map<Lanes>;
        Lanes pattern[3][5];
        for (int part = 0; part < 3; ++part)
            for (int d = 0; d < 5; ++d)
                pattern[part][d] = In(packed + patterns + (part * 5 + d) * 8);

        Plain::multiply<Accumulate>(packed, input, 3, output, 1);
        Eigen::Index frame = 1;
        for (; frame + group + 1 <= num_frames; frame += group)
        {
            const float* x = input + 3 * frame;
            float* y = output + 3 * frame;
            for (int part = 0; part < 3; ++part)
            {
                Lanes sum =
                    Accumulate ? Lanes(Out(y + 8 * part)) : Lanes(In(packed + repeated_bias + 8 * part));
                for (int d = 0; d < 5; ++d)
                    sum += pattern[part][d] * In(x + 8 * part + d - 2);
                Out(y + 8 * part) = sum;
            }
        }
        Plain::multiply<Accumulate>(packed, input + 3 * frame, 3, output + 3 * frame, num_frames - frame);
    }
};

template <int Rows, int Cols> struct KernelFor
{
    using type = ByColumns<Rows, Cols>;
};
template <> struct KernelFor<3, 3>
{
    using type = ThreeByThree;
};

template <int Rows, int Cols> [[nodiscard]] Kernels kernels_for() noexcept
{
    using Chosen = typename KernelFor<Rows, Cols>::type;
    return {&Chosen::template multiply<false>, &Chosen::template multiply<true>, &Chosen::pack,
            Chosen::packed_size};
}
} // namespace zef::small_product
