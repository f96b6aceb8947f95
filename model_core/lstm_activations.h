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

// tanh(x) = x P(x^2) / Q(x^2), P and Q of degree four: a minimax fit of relative error 5.7e-9 on
// |x| <= limit, past which tanh is held at its value there (within 2.4e-7 of 1).
constexpr float limit = 7.90531110763549805f;
constexpr std::array<float, 5> numerator{1.0f, 1.345029622e-01f, 3.578599310e-03f, 2.201640200e-05f,
                                         1.541741312e-08f};
constexpr std::array<float, 5> half_numerator{0.5f * numerator[0], 0.5f * numerator[1], 0.5f * numerator[2],
                                              0.5f * numerator[3], 0.5f * numerator[4]};
constexpr std::array<float, 5> denominator{1.0f, 4.678362310e-01f, 2.619076334e-02f, 3.422993759e-04f,
                                           8.594710152e-07f};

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
    Packet t;        // x^2, x clamped to the fitted range
    Packet t2;       // x^4
    Packet quotient; // x / Q(x^2)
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
    return {t, t2, pdiv(x, quartic(t, t2, denominator))};
}

inline Packet tanh_packet(const Packet& value) noexcept
{
    const Parts p = parts(value);
    return Eigen::internal::pmul(quartic(p.t, p.t2, numerator), p.quotient);
}

// gate * tanh(x), with the gate applied to P while the division runs, so the product waits on the
// division alone.
inline Packet gate_times_tanh(const Packet& gate, const Packet& value) noexcept
{
    using namespace Eigen::internal;
    const Parts p = parts(value);
    return pmul(pmul(quartic(p.t, p.t2, numerator), gate), p.quotient);
}

// sigma(2x) = 0.5 + 0.5 tanh(x), for rows that hold half the pre-activation. The 0.5 scales P's
// coefficients, which is exact, so the gate ends in one multiply-add.
inline Packet sigmoid_of_halved(const Packet& value) noexcept
{
    const Parts p = parts(value);
    return Eigen::internal::pmadd(quartic(p.t, p.t2, half_numerator), p.quotient,
                                  Eigen::internal::pset1<Packet>(0.5f));
}
} // namespace zef::lstm::activations
