#pragma once

// The LSTM's gate activations on whole vector registers. Every sample of the recurrence waits on
// two of them in a row, and they take half of its multiply-add slots, so they are built for few
// operations and short chains. Over every float, tanh stays within 5 units in the last place of
// the exact value; the rounding of the evaluation, not the fit, sets that.

#include <Eigen/Core>

#include <array>

namespace zef::lstm::activations
{
using Packet = Eigen::internal::packet_traits<float>::type;
constexpr int packet_size = Eigen::internal::packet_traits<float>::size;

// Each activation takes its argument times input_scale, which the LSTM folds into its gate rows
// and keeps in its cell; a power of two, so that costs no exactness short of subnormals. At this
// scale Q can be monic, so its upper pair ends in an add rather than a multiply-add, one step less
// on the way to the division, and Q(0) is still small (0.07), so the quotient of a tiny argument
// does not underflow (at scale 1 a monic Q(0) would be 1.2e6).
constexpr float input_scale = 0.125f;

// tanh(v / input_scale) = v P(v^2) / Q(v^2), P and Q of degree four: a minimax fit of relative
// error 9.8e-9 on |v| <= limit, past which tanh is held at its value there (within 2.4e-7 of 1).
// The fit holds Q's t coefficient at 2, so 2t + Q0 is two adds, exact as the multiply-add was, on
// the add ports; the floats were then nudged by an ulp or two to the smallest worst-case error.
constexpr float limit = 7.90531110763549805f * input_scale;
constexpr std::array<float, 5> numerator{5.340425968e-01f, 4.607090473e+00f, 7.903877258e+00f,
                                         3.163422585e+00f, 1.456102878e-01f};
// Q's leading coefficient, 1, is implied.
constexpr std::array<float, 4> denominator{6.675532460e-02f, 2.0f, 7.197337151e+00f, 6.089953899e+00f};

constexpr std::array<float, 5> scaled_numerator(float factor)
{
    return {factor * numerator[0], factor * numerator[1], factor * numerator[2], factor * numerator[3],
            factor * numerator[4]};
}
// Powers of two, so these are exact.
constexpr std::array<float, 5> half_numerator = scaled_numerator(0.5f);
constexpr std::array<float, 5> input_scaled_numerator = scaled_numerator(input_scale);

// c0 + c1 t + c2 t^2 + c3 t^3 + c4 t^4 as two pairs joined by t^2: three dependent steps, not four.
inline Packet quartic(const Packet& t, const Packet& t2, const std::array<float, 5>& c) noexcept
{
    using namespace Eigen::internal;
    const Packet low = pmadd(t, pset1<Packet>(c[1]), pset1<Packet>(c[0]));
    const Packet high = pmadd(t2, pset1<Packet>(c[4]), pmadd(t, pset1<Packet>(c[3]), pset1<Packet>(c[2])));
    return pmadd(t2, high, low);
}

struct Parts
{
    Packet t;        // v^2, v clamped to the fitted range
    Packet t2;       // v^4
    Packet quotient; // v / Q(v^2)
};

// The division starts as soon as Q is ready and runs while the caller evaluates P, which then
// finishes the activation in one operation.
inline Parts parts(const Packet& value) noexcept
{
    using namespace Eigen::internal;
    // The square is clamped rather than the value, which takes one step off the way to Q; the
    // clamped value, needed only by the division, follows on the add ports.
    const Packet t = pmin(pmul(value, value), pset1<Packet>(limit * limit));
    const Packet x = pmax(pmin(value, pset1<Packet>(limit)), pset1<Packet>(-limit));
    const Packet t2 = pmul(t, t);
    static_assert(denominator[1] == 2.0f);
    const Packet low = padd(padd(t, t), pset1<Packet>(denominator[0]));
    const Packet high = padd(t2, pmadd(t, pset1<Packet>(denominator[3]), pset1<Packet>(denominator[2])));
    return {t, t2, pdiv(x, pmadd(t2, high, low))};
}

// input_scale * tanh(v / input_scale): the cell candidate, added to a cell kept at that scale.
inline Packet scaled_tanh(const Packet& value) noexcept
{
    const Parts p = parts(value);
    return Eigen::internal::pmul(quartic(p.t, p.t2, input_scaled_numerator), p.quotient);
}

// gate * tanh(v / input_scale), with the gate applied to P while the division runs, so the product
// waits on the division alone.
inline Packet gate_times_tanh(const Packet& gate, const Packet& value) noexcept
{
    using namespace Eigen::internal;
    const Parts p = parts(value);
    return pmul(pmul(quartic(p.t, p.t2, numerator), gate), p.quotient);
}

// sigma(2 v / input_scale) = 0.5 + 0.5 tanh(v / input_scale), for rows that hold half the
// pre-activation times input_scale. The 0.5 scales P's coefficients, which is exact, so the gate
// ends in one multiply-add.
inline Packet sigmoid_of_scaled_half(const Packet& value) noexcept
{
    const Parts p = parts(value);
    return Eigen::internal::pmadd(quartic(p.t, p.t2, half_numerator), p.quotient,
                                  Eigen::internal::pset1<Packet>(0.5f));
}
} // namespace zef::lstm::activations
