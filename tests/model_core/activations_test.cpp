// Activations against their formulas, evaluated independently in double precision, and the parsing
// and sharing rules of activation settings.
#include "error_messages.h"
#include "model_core/activations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using zef::activations::ActivationConfig;
using zef::activations::ActivationPtr;
using zef::activations::make_activation;
using zef::activations::parse_activation_config;
using json = nlohmann::json;

// Parses the setting into a config and then builds the activation, so each test goes through both
// steps: the parser's checks and the factory's choice between a shared instance and a new one.
ActivationPtr from_json(const json& value)
{
    return make_activation(parse_activation_config(value));
}

// Runs the in-place array form of apply on a single float, passing its address with a count of 1,
// and returns the overwritten value.
float apply_one(const ActivationPtr& activation, float x)
{
    activation->apply(&x, 1);
    return x;
}

using zef_test::message_of;

double fast_tanh(double x)
{
    const double a = std::fabs(x);
    return x * (2.4555075 + 2.4555075 * a + (0.89322984 + 0.82122666 * a) * x * x) /
           (2.4450665 + (2.4450665 + x * x) * std::fabs(x + 0.8146427 * x * a));
}

// One row of the formula table: a setting as the parser takes it (a plain name or an object) and
// the double formula the built activation must follow.
struct FormulaCase
{
    json setting;
    std::function<double(double)> formula;
};

TEST(Activations, EveryKindFollowsItsFormulaOverLongRuns)
{
    // Plain names use the defaults: slope 0.01 for LeakyReLU, and bounds of ±1 with slopes of 0.01
    // for LeakyHardtanh. Object settings supply their own parameters, and the object form also
    // accepts the "LeakyHardTanh" spelling.
    const std::vector<FormulaCase> cases = {
        {"Tanh", [](double x) { return std::tanh(x); }},
        {"Hardtanh", [](double x) { return std::min(1.0, std::max(-1.0, x)); }},
        {"Fasttanh", fast_tanh},
        {"ReLU", [](double x) { return x > 0 ? x : 0.0; }},
        {"LeakyReLU", [](double x) { return x > 0 ? x : 0.01 * x; }},
        {json{{"type", "LeakyReLU"}, {"negative_slope", 0.2}}, [](double x) { return x > 0 ? x : 0.2 * x; }},
        {json{{"type", "PReLU"}, {"negative_slope", 0.3}}, [](double x) { return x > 0 ? x : 0.3 * x; }},
        {"Sigmoid", [](double x) { return 1.0 / (1.0 + std::exp(-x)); }},
        {"SiLU", [](double x) { return x / (1.0 + std::exp(-x)); }},
        {"Hardswish", [](double x) { return x * std::min(std::max(x + 3.0, 0.0), 6.0) / 6.0; }},
        {"LeakyHardtanh",
         [](double x) { return x < -1 ? (x + 1) * 0.01 - 1 : (x > 1 ? (x - 1) * 0.01 + 1 : x); }},
        {json{{"type", "LeakyHardTanh"},
              {"min_val", -0.5},
              {"max_val", 2.0},
              {"min_slope", 0.1},
              {"max_slope", 0.3}},
         [](double x) { return x < -0.5 ? (x + 0.5) * 0.1 - 0.5 : (x > 2 ? (x - 2) * 0.3 + 2 : x); }},
        {"Softsign", [](double x) { return x / (std::fabs(x) + 1.0); }},
    };
    // 103 values: whole runs of the vector loops plus a tail, both signs, zero and large values.
    std::vector<float> inputs;
    // The inputs run evenly from -12 to 12 in steps of 24/102. Each fifth index is shifted by
    // 0.013, so i = 0 gives -11.987 rather than -12.
    for (int i = 0; i < 103; ++i)
        inputs.push_back(-12.0f + 24.0f * static_cast<float>(i) / 102.0f + (i % 5 == 0 ? 0.013f : 0.0f));
    // The midpoint is set to exactly zero, where ReLU, LeakyReLU, PReLU and Hardswish meet their
    // branch boundaries.
    inputs[51] = 0.0f;
    // Each case builds its own activation and works on a fresh copy of the inputs. All 103 values
    // go through one apply call, so the result covers long runs as well as the leftover tail.
    for (const auto& c : cases)
    {
        const auto activation = from_json(c.setting);
        auto values = inputs;
        activation->apply(values.data(), static_cast<std::int64_t>(values.size()));
        for (std::size_t i = 0; i < inputs.size(); ++i)
        {
            const double expected = c.formula(inputs[i]);
            // The tolerance is absolute (2e-6) while |expected| is at most 1 and relative beyond
            // that. For example, ReLU at x = 12 is allowed an error of 2.4e-5.
            EXPECT_NEAR(values[i], expected, 2e-6 * std::max(1.0, std::fabs(expected)))
                << c.setting.dump() << " at x = " << inputs[i];
        }
    }
}

TEST(Activations, FastTanhStaysNearTanhUpToTenAndDriftsBeyond)
{
    const auto fast = from_json("Fasttanh");
    EXPECT_EQ(apply_one(fast, 0.0f), 0.0f);
    EXPECT_NEAR(apply_one(fast, 1.0f), 0.76184, 1e-5);
    // For large |x| the ratio tends to 0.82122666 / 0.8146427, about 1.008, so the output
    // overshoots 1. At x = 100 it is already 1.0067.
    EXPECT_NEAR(apply_one(fast, 100.0f), 1.0067, 1e-4);
    // Stepping by 0.01f adds up float rounding, so x takes about 2001 values that are close to,
    // but not exactly, the hundredths.
    for (float x = -10.0f; x <= 10.0f; x += 0.01f)
    {
        EXPECT_NEAR(apply_one(fast, x), std::tanh(x), 0.0005) << x;
        EXPECT_EQ(apply_one(fast, -x), -apply_one(fast, x)) << x;
    }
}

// Hardswish at x = -3 has x + 3 = 0, giving 0. At x = 3 the clamp gives 6 / 6, so the output is 3.
// At x = 1 the result is 1 * 4 / 6. For the default LeakyHardtanh, -3 maps to (-3 + 1) * 0.01 - 1
// = -1.02.
TEST(Activations, HardswishAndLeakyHardtanhCornerValues)
{
    const auto hardswish = from_json("Hardswish");
    EXPECT_EQ(apply_one(hardswish, -3.0f), 0.0f);
    EXPECT_EQ(apply_one(hardswish, 3.0f), 3.0f);
    EXPECT_FLOAT_EQ(apply_one(hardswish, 1.0f), 0.6666667f);
    for (const char* name : {"LeakyHardtanh", "LeakyHardTanh"})
    {
        const auto leaky = from_json(json{{"type", name}});
        EXPECT_FLOAT_EQ(apply_one(leaky, -3.0f), -1.02f);
        EXPECT_FLOAT_EQ(apply_one(leaky, 0.5f), 0.5f);
        EXPECT_FLOAT_EQ(apply_one(leaky, 3.0f), 1.02f);
    }
}

// The registry maps exact names to shared instances. A plain name, or an object giving only a
// parameter-free type, returns the very same pointer. Keys that the type does not use, such as
// negative_slope on Tanh, are ignored.
TEST(Activations, ParameterFreeKindsAreTheSharedSingletons)
{
    const auto& registry = zef::activations::activation_registry();
    EXPECT_EQ(registry.size(), 11u);
    for (const char* name : {"Tanh", "Hardtanh", "Fasttanh", "ReLU", "LeakyReLU", "PReLU", "Sigmoid", "SiLU",
                             "Hardswish", "LeakyHardtanh", "Softsign"})
        EXPECT_TRUE(registry.count(name)) << name;

    const ActivationPtr tanh = registry.at("Tanh");
    EXPECT_EQ(from_json("Tanh"), tanh);
    EXPECT_EQ(from_json(json{{"type", "Tanh"}}), tanh);
    EXPECT_EQ(from_json(json{{"type", "Tanh"}, {"negative_slope", 3}}), tanh);
    EXPECT_EQ(from_json("LeakyReLU"), registry.at("LeakyReLU"));

    // An object setting gives a slope, so a new instance with the default slope.
    const auto leaky = from_json(json{{"type", "LeakyReLU"}});
    // An object setting for LeakyReLU produces a separate instance even when no slope is given,
    // and it falls back to the 0.01 slope.
    EXPECT_NE(leaky, registry.at("LeakyReLU"));
    EXPECT_FLOAT_EQ(apply_one(leaky, -1.0f), -0.01f);
    const auto steeper = from_json(json{{"type", "LeakyReLU"}, {"negative_slope", 0.2}});
    EXPECT_FLOAT_EQ(apply_one(steeper, -1.0f), -0.2f);
    EXPECT_FLOAT_EQ(apply_one(steeper, 2.0f), 2.0f);

    // PReLU is always made anew, even from a plain name.
    EXPECT_NE(from_json("PReLU"), registry.at("PReLU"));
    // A PReLU built from a plain name uses the 0.01 default slope, so -2 maps to -0.02.
    EXPECT_FLOAT_EQ(apply_one(from_json("PReLU"), -2.0f), -0.02f);
}

// Names are matched case-sensitively, and any setting that is neither a string nor an object is
// refused, null included. A missing "type" key or a wrongly typed parameter surfaces as the json
// library's own exception, not as a custom message.
TEST(Activations, SettingsThatAreRefused)
{
    EXPECT_EQ(message_of([] { (void)parse_activation_config("tanh"); }), "Unknown activation type: tanh");
    EXPECT_EQ(message_of(
                  [] {
                      (void)parse_activation_config(json{{"type", "Swish"}});
                  }),
              "Unknown activation type: Swish");
    EXPECT_EQ(message_of([] { (void)parse_activation_config(42); }),
              "Invalid activation config: expected string or object");
    EXPECT_EQ(message_of([] { (void)parse_activation_config(json()); }),
              "Invalid activation config: expected string or object");
    EXPECT_THROW((void)parse_activation_config(json::object()), json::out_of_range);
    EXPECT_THROW((void)parse_activation_config(json{{"type", "LeakyReLU"}, {"negative_slope", "steep"}}),
                 json::type_error);
    const std::string not_array = message_of(
        [] {
            (void)parse_activation_config(json{{"type", "PReLU"}, {"negative_slopes", 0.1}});
        });
    // Only a substring of the json type error is checked, since the full message contains more
    // than this phrase.
    EXPECT_NE(not_array.find("type must be array, but is number"), std::string::npos) << not_array;
    EXPECT_THROW((void)parse_activation_config(json{{"type", "PReLU"}, {"negative_slopes", json::array()}}),
                 std::invalid_argument);
}

TEST(Activations, PReLUSlopesByRow)
{
    // One slope given both ways: the single slope wins.
    const auto config = parse_activation_config(
        json{{"type", "PReLU"}, {"negative_slope", 0.3}, {"negative_slopes", {0.1, 0.2}}});
    // When a config gives both negative_slope and negative_slopes, the single slope clears the
    // list.
    EXPECT_FALSE(config.negative_slopes.has_value());
    EXPECT_FLOAT_EQ(apply_one(make_activation(config), -1.0f), -0.3f);

    // A slope per row, applied to a 2 x 3 block of a taller matrix: other rows are untouched.
    const auto per_row = from_json(json{{"type", "PReLU"}, {"negative_slopes", {0.1, 0.2}}});
    // Row r of the applied block uses slope r, so row 0 scales negatives by 0.1 and row 1 by 0.2.
    // For instance, -3 in row 1 becomes -0.6. Row 2 lies outside the block and keeps its -7
    // values.
    zef::Matrix m(3, 3);
    m << -1, -2, 3, //
        -1, 4, -3,  //
        -7, -7, -7;
    per_row->apply(zef::MatrixRef(m.topRows(2)));
    zef::Matrix expected(3, 3);
    expected << -0.1f, -0.2f, 3, //
        -0.2f, 4, -0.6f,         //
        -7, -7, -7;
    EXPECT_TRUE(m.isApprox(expected)) << m;

    // The flat form over a contiguous 2-row matrix gives the same as the row form.
    zef::Matrix flat(2, 3);
    flat << -1, -2, 3, -1, 4, -3;
    per_row->apply(flat);
    EXPECT_TRUE(flat.isApprox(expected.topRows(2))) << flat;

    // A single slope serves every row of the row form.
    const auto single = from_json(json{{"type", "PReLU"}, {"negative_slopes", {0.5}}});
    // With a one-element slope list every row takes 0.5, so each -2 in the 5 x 2 matrix becomes
    // -1.
    zef::Matrix tall = zef::Matrix::Constant(5, 2, -2.0f);
    single->apply(zef::MatrixRef(tall));
    EXPECT_TRUE(tall.isApprox(zef::Matrix::Constant(5, 2, -1.0f))) << tall;

    // A slope list must match the rows it is applied to.
    const auto two = parse_activation_config(json{{"type", "PReLU"}, {"negative_slopes", {0.1, 0.2}}});
    // check_rows accepts a list whose length equals the row count and throws otherwise. A config
    // without a slope list passes for any row count, 7 in this case.
    EXPECT_NO_THROW(zef::activations::check_rows(two, 2, "test"));
    EXPECT_THROW(zef::activations::check_rows(two, 3, "test"), std::invalid_argument);
    EXPECT_NO_THROW(zef::activations::check_rows(parse_activation_config("PReLU"), 7, "test"));
}

TEST(Activations, StridedBlocksChangeOnlyTheirOwnValues)
{
    const auto relu = from_json("ReLU");
    zef::Matrix m = zef::Matrix::Constant(4, 6, -1.0f);
    // This block covers rows 1 to 2 and columns 2 to 4 of a column-major matrix. Its columns
    // therefore lie 4 floats apart, and the cells between them must be left as they are.
    relu->apply(zef::MatrixRef(m.block(1, 2, 2, 3)));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c)
        {
            const bool inside = r >= 1 && r < 3 && c >= 2 && c < 5;
            EXPECT_EQ(m(r, c), inside ? 0.0f : -1.0f) << r << "," << c;
        }
    zef::Matrix n = zef::Matrix::Constant(4, 6, -1.0f);
    // The block is passed directly, without wrapping it in MatrixRef. It covers 3 x 2 = 6 cells,
    // and the cell just below it, at (3, 1), must stay -1.
    relu->apply(n.block(0, 1, 3, 2));
    EXPECT_EQ((n.array() == 0.0f).count(), 6);
    EXPECT_EQ(n(3, 1), -1.0f);
}
} // namespace
