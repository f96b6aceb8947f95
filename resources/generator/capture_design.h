#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// A small capture with designed weights: two gain stages with smooth (tanh) saturation and tone
// filtering, then optional low-pass smoothing, written as a "ConvNet" model of one channel.
//
//   stage 1 (dilation 1): tanh(drive1 * (x[t] - tilt * x[t-1]) + bias1)         input tilt, drive
//   stage 2 (dilation 2): tanh(drive2 * ((1 - dark/2) y[t] + dark/2 y[t-2]) + bias2)  tone, drive
//   smoothing stages:     (y[t] + y[t-d]) / 2 at a small scale where tanh is linear    roll-off
//   head:                 outputLevel * y, with the idle offset of the biases removed
struct CaptureDesign
{
    double tilt = 0.4;          // 0 = flat; towards 1 the stage drives the treble harder than the bass
    double drive1 = 1.0;        // small-signal gain into the first saturation
    double bias1 = 0.0;         // asymmetry of the first stage (even harmonics)
    double darkness = 0.3;      // 0 = bright, 1 = first null of the tone filter at a quarter of the rate
    double drive2 = 1.0;        // gain into the second saturation
    double bias2 = 0.0;         // asymmetry of the second stage
    std::vector<int> smoothing; // dilations of the low-pass smoothing stages (speaker roll-off)
    double outputLevel = 0.3;   // the head's gain: the largest output the stages can reach
    std::string name;
    std::string gearType; // "amp", "amp_cab" or "pedal", read by the rig loader
};

// The model document of a design (version 0.7.0, 48000 Hz).
[[nodiscard]] nlohmann::ordered_json captureDocument(const CaptureDesign& design);

// The same document as the text that is sealed into the payload.
[[nodiscard]] std::string captureText(const CaptureDesign& design);
