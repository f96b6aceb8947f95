#pragma once

#include <string>
#include <utility>
#include <vector>

// A factory preset: the rig files (stored paths below the settings root, "/"-separated), the pedal
// order, and the parameters that differ from their defaults. Every other parameter is written
// with its default, so loading a factory preset always gives the same rig.
struct PresetDesign
{
    std::string name;
    std::string category;
    std::string modelPath;
    bool modelFullRange = false;
    std::string pedalPath;
    std::string model2Path;
    std::string cabPath;
    std::string cab2Path;
    std::string pedalChain = "ts9,zef,chorus";
    std::vector<std::pair<std::string, double>> parameters; // real values, in each parameter's range
};

// The preset file's text. Throws std::invalid_argument for an unknown parameter or a value
// outside its range.
[[nodiscard]] std::string presetText(const PresetDesign& design);
