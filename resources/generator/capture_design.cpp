#include "capture_design.h"

#include <cmath>

namespace
{
// Inside the smoothing stages the signal is scaled down so that tanh stays linear (error below
// 0.05 % at the largest level the gain stages give).
constexpr double linearScale = 0.02;
} // namespace

nlohmann::ordered_json captureDocument(const CaptureDesign& design)
{
    std::vector<int> dilations{1, 2};
    dilations.insert(dilations.end(), design.smoothing.begin(), design.smoothing.end());

    // Per stage: the tap on x(t - dilation), the tap on x(t), then the bias.
    std::vector<double> weights;
    const double idle1 = std::tanh(design.bias1);
    weights.insert(weights.end(), {-design.drive1 * design.tilt, design.drive1, design.bias1});

    const double lateTap = design.drive2 * design.darkness / 2.0;
    const double nowTap = design.drive2 * (1.0 - design.darkness / 2.0);
    // The taps sum to drive2, so subtracting drive2 * idle1 removes stage 1's idle offset.
    weights.insert(weights.end(), {lateTap, nowTap, design.bias2 - design.drive2 * idle1});
    const double idle2 = std::tanh(design.bias2);

    double headWeight = design.outputLevel;
    double headBias = -design.outputLevel * idle2;
    for (size_t stage = 0; stage < design.smoothing.size(); ++stage)
    {
        if (stage == 0)
        {
            weights.insert(weights.end(), {linearScale / 2.0, linearScale / 2.0, -linearScale * idle2});
            headWeight = design.outputLevel / linearScale;
            headBias = 0.0;
        }
        else
        {
            weights.insert(weights.end(), {0.5, 0.5, 0.0});
        }
    }
    weights.insert(weights.end(), {headWeight, headBias});

    nlohmann::ordered_json document;
    document["version"] = "0.7.0";
    document["architecture"] = "ConvNet";
    document["config"] = {
        {"channels", 1}, {"dilations", dilations}, {"batchnorm", false}, {"activation", "Tanh"}};
    document["weights"] = weights;
    document["sample_rate"] = 48000;
    document["metadata"] = {
        {"name", design.name}, {"modeled_by", "Zefrig factory content"}, {"gear_type", design.gearType}};
    return document;
}

std::string captureText(const CaptureDesign& design)
{
    return captureDocument(design).dump();
}
