#include "processor/parameter_state.h"

#include "library/library_io.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace
{
const juce::Identifier paramType{"PARAM"};
const juce::Identifier paramIdKey{"id"};
const juce::Identifier paramValueKey{"value"};
// The A/B compare switch inside a saved document: which slot is edited, and the other slot's state.
const juce::Identifier compareType{"AB_COMPARE"};
const juce::Identifier compareActiveKey{"active"};

// Older versions saved tone_highcut at normalised 0.5555556 by default; those states open at
// the top of the range instead.
constexpr float oldHighCutDefault = 0.5555556f;
constexpr float oldHighCutTolerance = 0.0001f;

// The stored text as a number, read here rather than by the framework, whose reader keeps an
// exponent in an int without a range check. Nothing when the text is no number or out of range.
std::optional<double> numberIn(const juce::String& text)
{
    auto trimmed = text.trim().toStdString();
    if (!trimmed.empty() && trimmed.front() == '+')
        trimmed.erase(0, 1);
    double value = 0.0;
    const auto* end = trimmed.data() + trimmed.size();
    const auto [stop, error] = std::from_chars(trimmed.data(), end, value);
    if (error != std::errc() || stop == trimmed.data())
        return std::nullopt;
    return value;
}

// A stored value that is not a finite number would reach the audio thread as NaN; dropping it
// lets the parameter take its default instead. The others are kept as numbers, so nothing reads
// their text again. The framework takes a parameter's value from any child with its ID, whatever
// the element is called, so every such child is checked.
void dropNonFiniteValues(juce::ValueTree& tree)
{
    for (auto child : tree)
    {
        if (!child.hasProperty(paramIdKey) || !child.hasProperty(paramValueKey))
            continue;
        const auto value = numberIn(child.getProperty(paramValueKey).toString());
        if (value.has_value() && std::isfinite(*value))
            child.setProperty(paramValueKey, *value, nullptr);
        else
            child.removeProperty(paramValueKey, nullptr);
    }
}

// The value the document stores for a parameter, as written. The framework snaps values to
// the parameter's step when it applies them, so the high-cut test must look here first.
[[nodiscard]] juce::var storedValue(const juce::ValueTree& tree, const juce::String& parameterId)
{
    juce::var value;
    for (const auto& child : tree) // the framework applies the last entry of an ID
        if (child.hasType(paramType) && child.getProperty(paramIdKey).toString() == parameterId)
            value = child.getProperty(paramValueKey);
    return value;
}

[[nodiscard]] bool storesOldHighCutDefault(const juce::ValueTree& tree,
                                           const juce::RangedAudioParameter* highCut)
{
    if (highCut == nullptr)
        return false;
    const auto value = storedValue(tree, highCut->paramID);
    if (value.isVoid())
        return false;
    const float normalised = highCut->getNormalisableRange().convertTo0to1(static_cast<float>(value));
    return std::abs(normalised - oldHighCutDefault) <= oldHighCutTolerance;
}
} // namespace

ParameterState::ParameterState(juce::AudioProcessor& processor)
    : apvts(processor, nullptr, juce::Identifier{stateType}, zef::createParameterLayout())
{
    for (size_t index = 0; index < rawValues.size(); ++index)
    {
        rawValues[index] = apvts.getRawParameterValue(
            juce::String(zef::parameterTable[index].id.data(), zef::parameterTable[index].id.size()));
        jassert(rawValues[index] != nullptr);
    }
}

ParameterState::~ParameterState() = default;

void ParameterState::writeState(juce::MemoryBlock& destination)
{
    auto copy = apvts.copyState();
    copy.setProperty(StateKeys::version, stateVersion, nullptr);
    // The slot not being edited is kept with the state, so that A and B both survive a restart or
    // a project reload; the edited slot is the live state itself.
    if (const auto& other = activeIsB ? slotA : slotB; other.isValid())
    {
        juce::ValueTree compare(compareType);
        compare.setProperty(compareActiveKey, activeIsB ? "B" : "A", nullptr);
        compare.appendChild(other.createCopy(), nullptr);
        copy.appendChild(compare, nullptr);
    }

    const auto xml = copy.createXml();
    if (xml == nullptr)
        return;

    juce::XmlElement::TextFormat format;
    format.customEncoding = "UTF-8";
    format.lineWrapLength = 60;
    const auto text = xml->toString(format);
    destination.append(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

bool ParameterState::readState(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return false;

    const auto* bytes = static_cast<const char*>(data);
    if (!juce::CharPointer_UTF8::isValidString(bytes, sizeInBytes))
        return false;

    const auto xml = Library::parseXml(juce::String::fromUTF8(bytes, sizeInBytes));
    // Tag names are case-sensitive in XML; the framework's hasTagName is not.
    if (xml == nullptr || xml->getTagName() != stateType)
        return false;

    auto tree = juce::ValueTree::fromXml(*xml);
    if (!tree.isValid())
        return false;

    auto compare = tree.getChildWithName(compareType);
    tree.removeChild(compare, nullptr);
    for (auto nested = tree.getChildWithName(compareType); nested.isValid();
         nested = tree.getChildWithName(compareType))
        tree.removeChild(nested, nullptr);
    auto other = compare.getChildWithName(juce::Identifier{stateType}).createCopy();
    if (other.isValid())
    {
        // A stored slot holds a plain state: no compare switch of its own, no broken values.
        for (auto nested = other.getChildWithName(compareType); nested.isValid();
             nested = other.getChildWithName(compareType))
            other.removeChild(nested, nullptr);
        dropNonFiniteValues(other);
    }

    dropNonFiniteValues(tree);
    const bool highCutAtOldDefault = storesOldHighCutDefault(tree, apvts.getParameter("tone_highcut"));

    apvts.replaceState(tree);
    activeIsB = other.isValid() && compare.getProperty(compareActiveKey).toString() == "B";
    slotA = other.isValid() && activeIsB ? other : juce::ValueTree{};
    slotB = other.isValid() && !activeIsB ? other : juce::ValueTree{};

    const int version = static_cast<int>(apvts.state.getProperty(StateKeys::version, 0));

    if (version < 2 && highCutAtOldDefault)
        if (auto* highCut = apvts.getParameter("tone_highcut"))
            highCut->setValueNotifyingHost(1.0f);

    // The graphic/parametric choice became two independent switches.
    if (version <= 2)
    {
        auto* eqType = apvts.getParameter("eq_type");
        auto* eqBypass = apvts.getParameter("eq_bypass");
        auto* peqBypass = apvts.getParameter("peq_bypass");
        if (eqType != nullptr && eqBypass != nullptr && peqBypass != nullptr &&
            eqType->convertFrom0to1(eqType->getValue()) > 0.5f)
        {
            peqBypass->setValueNotifyingHost(eqBypass->getValue());
            eqBypass->setValueNotifyingHost(0.0f);
        }
    }
    return true;
}

bool ParameterState::swapAB()
{
    const auto current = apvts.copyState();
    auto& editedSlot = activeIsB ? slotB : slotA;
    const auto& otherSlot = activeIsB ? slotA : slotB;

    editedSlot = current;
    // A copy, so that edits of the live state never reach the stored slot.
    const bool restored = otherSlot.isValid();
    if (restored)
    {
        const auto replacement = otherSlot.createCopy();
        // The player's switch: every parameter it moves changes inside a gesture, as from a knob;
        // the parameters it leaves alone get no gesture.
        std::vector<juce::RangedAudioParameter*> moved;
        for (const auto& row : zef::parameterTable)
        {
            const juce::String id(row.id.data(), row.id.size());
            auto* parameter = apvts.getParameter(id);
            if (parameter == nullptr)
                continue;
            const auto now = parameter->convertFrom0to1(parameter->getValue());
            const auto stored = static_cast<float>(
                replacement.getChildWithProperty(paramIdKey, id)
                    .getProperty(paramValueKey, parameter->convertFrom0to1(parameter->getDefaultValue())));
            if (stored != now)
                moved.push_back(parameter);
        }
        for (auto* parameter : moved)
            parameter->beginChangeGesture();
        apvts.replaceState(replacement);
        for (auto* parameter : moved)
            parameter->endChangeGesture();
    }
    activeIsB = !activeIsB;
    return restored;
}

std::atomic<float>* ParameterState::getRawValue(int tableIndex) const noexcept
{
    if (tableIndex < 0 || tableIndex >= static_cast<int>(rawValues.size()))
        return nullptr;
    return rawValues[static_cast<size_t>(tableIndex)];
}

juce::String ParameterState::getText(const char* key, const char* fallback) const
{
    return apvts.state.getProperty(juce::Identifier{key}, juce::String{fallback}).toString();
}

void ParameterState::setText(const char* key, const juce::String& value)
{
    apvts.state.setProperty(juce::Identifier{key}, value, nullptr);
}

juce::String ParameterState::getModelPath() const
{
    return getText(StateKeys::modelPath, "");
}
juce::String ParameterState::getModel2Path() const
{
    return getText(StateKeys::model2Path, "");
}
juce::String ParameterState::getPedalModelPath() const
{
    return getText(StateKeys::pedalModelPath, "");
}
juce::String ParameterState::getCabPath() const
{
    return getText(StateKeys::cabPath, "");
}
juce::String ParameterState::getCab2Path() const
{
    return getText(StateKeys::cab2Path, "");
}
juce::String ParameterState::getModelType() const
{
    return getText(StateKeys::modelType, "AmpOnly");
}
juce::String ParameterState::getDriveSweepGroup() const
{
    return getText(StateKeys::driveSweepGroup, "");
}
juce::String ParameterState::getPresetName() const
{
    return getText(StateKeys::presetName, "");
}
juce::String ParameterState::getPresetPath() const
{
    return getText(StateKeys::presetPath, "");
}
juce::String ParameterState::getPedalChain() const
{
    return getText(StateKeys::pedalChain, "ts9,zef,chorus");
}

void ParameterState::setModelPath(const juce::String& path)
{
    setText(StateKeys::modelPath, path);
}
void ParameterState::setModel2Path(const juce::String& path)
{
    setText(StateKeys::model2Path, path);
}
void ParameterState::setPedalModelPath(const juce::String& path)
{
    setText(StateKeys::pedalModelPath, path);
}
void ParameterState::setCabPath(const juce::String& path)
{
    setText(StateKeys::cabPath, path);
}
void ParameterState::setCab2Path(const juce::String& path)
{
    setText(StateKeys::cab2Path, path);
}
void ParameterState::setModelType(const juce::String& type)
{
    setText(StateKeys::modelType, type);
}
void ParameterState::setDriveSweepGroup(const juce::String& group)
{
    setText(StateKeys::driveSweepGroup, group);
}
void ParameterState::setPresetName(const juce::String& name)
{
    setText(StateKeys::presetName, name);
}
void ParameterState::setPresetPath(const juce::String& path)
{
    setText(StateKeys::presetPath, path);
}
void ParameterState::setPedalChain(const juce::String& chain)
{
    setText(StateKeys::pedalChain, chain);
}
