// Rig and parameter events: parameter changes and the pointer drags that make them, loading and
// clearing the rig's files, the pedal order, A/B, the tuner, the clip indicator, the learn
// functions, the saved levels, the gear-type query and the window's maximise button.
#include "editor/events/online_events.h"
#include "editor/events/page_events.h"
#include "editor/plugin_editor.h"
#include "library/library_io.h"
#include "processor/plugin_processor.h"

#include <cmath>

namespace
{
using PageEvents::payloadObject;
using PageEvents::readSwitch;
using PageEvents::readText;
using LoadTarget = ZefPluginEditor::LoadTarget;

void setParameter(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    auto* parameter = editor.getProcessor().parameterState.apvts.getParameter(readText(*object, "id"));
    const auto value = static_cast<float>(Library::jsonDouble(object->getProperty("value")));
    // A text such as "nan" converts to a number that no parameter may take.
    if (parameter == nullptr || !std::isfinite(value))
        return;
    // Inside a pointer drag the change joins the drag's gesture; otherwise it is one of its own.
    editor.getParameterDrag().set(*parameter, parameter->convertTo0to1(value));
}

void paramDragStart(ZefPluginEditor& editor, const juce::var&)
{
    editor.getParameterDrag().begin();
}

// Also sent by a page as it starts: a page reloaded mid-drag never sent its drag's end.
void paramDragEnd(ZefPluginEditor& editor, const juce::var&)
{
    editor.getParameterDrag().end();
}

void loadModel(ZefPluginEditor& editor, const juce::var&)
{
    editor.openLoadDialog("Select a ZEF model...", "*.zef", LoadTarget::ampA);
}

void loadModel2(ZefPluginEditor& editor, const juce::var&)
{
    editor.openLoadDialog("Select a ZEF model for amp B...", "*.zef", LoadTarget::ampB);
}

void loadPedalModel(ZefPluginEditor& editor, const juce::var&)
{
    editor.openLoadDialog("Select a ZEF capture for the pedal slot...", "*.zef", LoadTarget::pedal);
}

void loadCab(ZefPluginEditor& editor, const juce::var&)
{
    editor.openLoadDialog("Select an IR Cab (.wav)...", "*.wav", LoadTarget::cab);
}

void clearModel(ZefPluginEditor& editor, const juce::var&)
{
    editor.getProcessor().clearAmp();
}

void clearCab(ZefPluginEditor& editor, const juce::var&)
{
    editor.getProcessor().clearCab();
}

void clearModel2(ZefPluginEditor& editor, const juce::var&)
{
    editor.getProcessor().clearAmpB();
}

void clearCab2(ZefPluginEditor& editor, const juce::var&)
{
    editor.getProcessor().clearCabB();
}

void clearPedalModel(ZefPluginEditor& editor, const juce::var&)
{
    editor.getProcessor().clearPedal();
}

void profileInfo(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    const auto path = readText(*object, "path");
    auto* reply = new juce::DynamicObject();
    reply->setProperty("path", path);
    reply->setProperty("gear", ZefPluginProcessor::getGearType(path));
    editor.callPageFunction("onProfileInfo", juce::var(reply));
}

void loadAsset(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    auto& processor = editor.getProcessor();
    const auto path = readText(*object, "path");
    const auto type = readText(*object, "type");
    const auto slot = readText(*object, "slot");
    if (type == "amp")
    {
        if (slot == "pedal")
        {
            if (!OnlineEvents::loadPackMember(processor, true, path))
                processor.loadPedal(path, ZefPluginProcessor::PedalEngage::yes);
        }
        else if (slot == "b")
            processor.loadAmpB(path);
        else if (!OnlineEvents::loadPackMember(processor, false, path))
            processor.loadAmp(path);
    }
    else if (type == "cab")
    {
        if (slot == "b")
            processor.loadCabB(path);
        else
            processor.loadCab(path);
    }
    else if (type == "preset")
    {
        // A preset that could not be read is told, and so are the files a loaded preset names that
        // were not found (their slots play on as they were); a full load shows in the push alone.
        const juce::File file = juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
        const auto notFound = processor.loadPreset(file);
        if (!notFound.has_value() || notFound->isNotEmpty())
        {
            auto* reply = new juce::DynamicObject();
            reply->setProperty("ok", notFound.has_value());
            reply->setProperty("mode", "load");
            reply->setProperty("path", path);
            if (notFound.has_value())
                reply->setProperty("message", *notFound);
            else if (file.existsAsFile())
                reply->setProperty("message", "the preset file could not be read");
            else
                reply->setProperty("message", "preset file not found");
            editor.callPageFunction("onPresetIO", juce::var(reply));
        }
    }
    // A listed file gone by other means: the list is out of date.
    if (juce::File::isAbsolutePath(path) && !juce::File(path).existsAsFile())
        editor.followLibrary(true);
}

void toggleMaximize(ZefPluginEditor& editor, const juce::var&)
{
    editor.toggleMaximize();
}

void setTunerEnabled(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    editor.getProcessor().setTunerEnabled(readSwitch(*object, "enabled"));
}

void swapAB(ZefPluginEditor& editor, const juce::var&)
{
    editor.getProcessor().swapAB();
}

void gateLearn(ZefPluginEditor& editor, const juce::var&)
{
    editor.getProcessor().startGateLearn();
}

void setPedalChain(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    editor.getProcessor().setPedalChainOrder(readText(*object, "chain"));
}

void clearClip(ZefPluginEditor& editor, const juce::var&)
{
    editor.getProcessor().clearClipIndicator();
}

void outputLearn(ZefPluginEditor& editor, const juce::var&)
{
    editor.getProcessor().startOutputLearn();
}

void saveIoSettings(ZefPluginEditor& editor, const juce::var&)
{
    auto& processor = editor.getProcessor();
    const bool saved = processor.saveIoSettings();
    auto* reply = new juce::DynamicObject();
    reply->setProperty("ok", saved);
    reply->setProperty("file", ZefPluginProcessor::ioSettingsFile().getFullPathName());
    // After a failed write these are the levels saved before, which the file still holds.
    reply->setProperty("in", processor.getSavedInputGain());
    reply->setProperty("out", processor.getSavedOutputGain());
    editor.callPageFunction("onIoSaved", juce::var(reply));
}

constexpr PageEvents::Row rows[]{
    {"setParameter", &setParameter},
    {"loadModel", &loadModel},
    {"loadModel2", &loadModel2},
    {"clearModel", &clearModel},
    {"clearCab", &clearCab},
    {"clearModel2", &clearModel2},
    {"clearCab2", &clearCab2},
    {"profileInfo", &profileInfo},
    {"loadPedalModel", &loadPedalModel},
    {"loadCab", &loadCab},
    {"toggleMaximize", &toggleMaximize},
    {"setTunerEnabled", &setTunerEnabled},
    {"loadAsset", &loadAsset},
    {"swapAB", &swapAB},
    {"gateLearn", &gateLearn},
    {"setPedalChain", &setPedalChain},
    {"clearPedalModel", &clearPedalModel},
    {"clearClip", &clearClip},
    {"outputLearn", &outputLearn},
    {"saveIoSettings", &saveIoSettings},
    {"paramDragStart", &paramDragStart},
    {"paramDragEnd", &paramDragEnd},
};
} // namespace

std::span<const PageEvents::Row> PageEvents::rigEvents() noexcept
{
    return rows;
}
