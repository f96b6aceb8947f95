#include "processor/parameter_layout.h"

namespace zef
{
namespace
{
[[nodiscard]] juce::String toJuceString(std::string_view text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

[[nodiscard]] std::unique_ptr<juce::RangedAudioParameter> createParameter(const ParameterSpec& spec)
{
    const juce::ParameterID parameterId{toJuceString(spec.id), spec.versionHint};
    const auto name = toJuceString(spec.name);

    switch (spec.kind)
    {
    case ParameterKind::Bool:
        return std::make_unique<juce::AudioParameterBool>(parameterId, name, spec.defaultValue > 0.5f);

    case ParameterKind::Choice:
    {
        juce::StringArray items;
        for (const auto item : spec.choices)
            items.add(toJuceString(item));
        return std::make_unique<juce::AudioParameterChoice>(parameterId, name, items,
                                                            juce::roundToInt(spec.defaultValue));
    }

    case ParameterKind::Int:
        return std::make_unique<juce::AudioParameterInt>(parameterId, name, juce::roundToInt(spec.minimum),
                                                         juce::roundToInt(spec.maximum),
                                                         juce::roundToInt(spec.defaultValue));

    case ParameterKind::Float:
        break;
    }

    const juce::NormalisableRange<float> range{spec.minimum, spec.maximum, spec.step, spec.skew, false};
    auto attributes = juce::AudioParameterFloatAttributes{};
    if (!spec.unit.empty())
        attributes = attributes.withLabel(toJuceString(spec.unit));
    return std::make_unique<juce::AudioParameterFloat>(parameterId, name, range, spec.defaultValue,
                                                       attributes);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& spec : parameterTable)
        layout.add(createParameter(spec));
    return layout;
}

} // namespace zef
