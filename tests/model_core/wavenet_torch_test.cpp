// The convolutions and a small WaveNet against outputs computed by PyTorch
// (tools/make_torch_fixtures.py writes the fixtures; the tests need no PyTorch).
#include "model_core/conv.h"
#include "model_core/wavenet.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
using json = nlohmann::json;

// Opens a fixture from the test data directory; a missing file fails the test, and the parse then
// throws.
json read_fixture(const std::string& name)
{
    std::ifstream file(std::string(ZEF_TEST_DATA_DIR) + "/" + name);
    EXPECT_TRUE(file.good()) << name;
    return json::parse(file);
}

// Fixture matrices are arrays of rows, and the column count is taken from the first row.
zef::Matrix matrix_of(const json& rows)
{
    zef::Matrix m(rows.size(), rows.at(0).size());
    for (Eigen::Index r = 0; r < m.rows(); ++r)
        for (Eigen::Index c = 0; c < m.cols(); ++c)
            m(r, c) = rows.at(r).at(c).get<float>();
    return m;
}

// The tolerance scales with the largest expected magnitude: outputs reaching 3 allow a largest
// error just under 6e-6.
void expect_close(const zef::Matrix& actual, const zef::Matrix& expected, const std::string& what)
{
    ASSERT_EQ(actual.rows(), expected.rows()) << what;
    ASSERT_EQ(actual.cols(), expected.cols()) << what;
    const float scale = expected.cwiseAbs().maxCoeff();
    EXPECT_LT((actual - expected).cwiseAbs().maxCoeff(), 2e-6f * scale) << what << "\n"
                                                                        << actual << "\n"
                                                                        << expected;
}

// Builds a label for a case from its convolution parameters, used in failure messages.
std::string describe(const json& c)
{
    return "in " + c["in_channels"].dump() + ", out " + c["out_channels"].dump() + ", taps " +
           c["kernel_size"].dump() + ", dilation " + c["dilation"].dump() + ", groups " + c["groups"].dump();
}

TEST(TorchReference, DilatedConvMatchesConv1dAtEveryBlockSize)
{
    const json fixture = read_fixture("torch_dilated_conv.json");
    for (const auto& c : fixture.at("cases"))
    {
        const auto weights = c.at("weights").get<std::vector<float>>();
        const zef::Matrix x = matrix_of(c.at("input"));
        const zef::Matrix expected = matrix_of(c.at("output"));
        const int frames = static_cast<int>(x.cols());
        // Single samples, an odd block of 5, and the whole input at once. The test expects the
        // same output from each, which requires the convolution to carry its history across
        // process calls.
        for (const int block : {1, 5, frames})
        {
            // A fresh convolution for each block size, so no history carries over from the
            // previous run.
            zef::DilatedConv conv(c.at("in_channels"), c.at("out_channels"), c.at("kernel_size"),
                                  c.at("dilation"), c.at("bias"), c.at("groups"));
            zef::WeightsIterator cursor = weights.begin();
            conv.set_weights(cursor);
            // set_weights has to consume exactly the fixture's weight list, no more and no less.
            EXPECT_EQ(cursor, weights.end()) << describe(c);
            conv.set_max_buffer_size(frames);
            zef::Matrix y(expected.rows(), frames);
            for (int start = 0; start < frames; start += block)
            {
                // The last block can be shorter, as with 12 frames in blocks of 5, which ends with
                // a block of 2.
                const int n = std::min(block, frames - start);
                conv.process(x.middleCols(start, n), n);
                y.middleCols(start, n) = conv.get_output().leftCols(n);
            }
            expect_close(y, expected, describe(c) + ", blocks of " + std::to_string(block));
        }
    }
}

TEST(TorchReference, PointwiseConvMatchesOneTapConv1d)
{
    int checked = 0;
    const json fixture = read_fixture("torch_dilated_conv.json");
    for (const auto& c : fixture.at("cases"))
    {
        // Only one-tap cases can be run through a pointwise convolution.
        if (c.at("kernel_size").get<int>() != 1)
            continue;
        const auto weights = c.at("weights").get<std::vector<float>>();
        const zef::Matrix x = matrix_of(c.at("input"));
        zef::PointwiseConv conv(c.at("in_channels"), c.at("out_channels"), c.at("bias"), c.at("groups"));
        zef::WeightsIterator cursor = weights.begin();
        conv.set_weights(cursor);
        EXPECT_EQ(cursor, weights.end()) << describe(c);
        conv.set_max_buffer_size(static_cast<int>(x.cols()));
        conv.process(x, static_cast<int>(x.cols()));
        expect_close(conv.get_output(), matrix_of(c.at("output")), describe(c));
        ++checked;
    }
    // The fixture has to contain exactly two one-tap cases, so a missing case fails rather than
    // letting the test pass with nothing checked.
    EXPECT_EQ(checked, 2);
}

TEST(TorchReference, SmallWaveNetMatchesTheTorchForward)
{
    const json fixture = read_fixture("torch_wavenet.json");
    const auto input = fixture.at("input").get<std::vector<float>>();
    const auto expected_values = fixture.at("output").get<std::vector<float>>();
    // The expected output is a single channel, one row of frames.
    const zef::Matrix expected =
        Eigen::Map<const zef::Matrix>(expected_values.data(), 1, expected_values.size());
    const int frames = static_cast<int>(input.size());

    zef::register_builtin_config_parsers();
    for (const int block : {1, 7, frames})
    {
        // The model is loaded again for each block size, so every run starts from a fresh state.
        auto model = zef::load_model_json(fixture.at("document"));
        // Prewarming is turned off so that the output can be compared with the fixture from the
        // first sample on.
        model->set_prewarm_on_reset(false);
        model->reset(48000.0, block);
        auto buffer = input;
        for (int start = 0; start < frames; start += block)
        {
            // Processes in place, with the same pointer as both input and output, so buffer ends
            // up holding the model's output.
            float* channel = buffer.data() + start;
            model->process(&channel, &channel, std::min(block, frames - start));
        }
        expect_close(Eigen::Map<const zef::Matrix>(buffer.data(), 1, frames), expected,
                     "blocks of " + std::to_string(block));
    }
}
} // namespace
