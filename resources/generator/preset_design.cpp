/*
 * Turns a PresetDesign into preset JSON. Every parameter in the table starts at its default; then
 * each design parameter is looked up by id, checked against the table's range and written over the
 * default. The rig paths and pedal chain are written beside the values.
 */
#include "preset_design.h"

#include "processor/parameter_table.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

std::string presetText(const PresetDesign& design)
{
    nlohmann::ordered_json values;
    for (const auto& entry : zef::parameterTable)
        values[std::string(entry.id)] = static_cast<double>(entry.defaultValue);
    for (const auto& [id, value] : design.parameters)
    {
        const int index = zef::parameterIndex(id);
        if (index < 0)
            throw std::invalid_argument("preset \"" + design.name + "\" sets unknown parameter " + id);
        const auto& entry = zef::parameterTable[static_cast<size_t>(index)];
        // Both bounds are inclusive, so a value equal to the minimum or the maximum passes.
        if (value < entry.minimum || value > entry.maximum)
            throw std::invalid_argument("preset \"" + design.name + "\" sets " + id + " out of range");
        // ordered_json keeps the table's order, and assigning to an existing key replaces its
        // value in place.
        values[id] = value;
    }

    nlohmann::ordered_json preset;
    preset["presetName"] = design.name;
    preset["presetVersion"] = 1;
    preset["author"] = "Zefrig";
    preset["category"] = design.category;
    preset["tags"] = nlohmann::ordered_json::array();
    preset["model"] = {{"path", design.modelPath},
                       {"modelType", design.modelFullRange ? "FullRange" : "AmpOnly"}};
    preset["pedal"] = {{"path", design.pedalPath}};
    preset["model2"] = {{"path", design.model2Path}};
    preset["cab"] = {{"path", design.cabPath}};
    preset["cab2"] = {{"path", design.cab2Path}};
    preset["pedalChain"] = design.pedalChain;
    preset["parameters"] = std::move(values);
    return preset.dump();
}
