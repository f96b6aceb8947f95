// Runs the standalone program's own application (settings file, window, shut-down, signal
// handling) with a driver, for the test that the rig survives a restart however the program ends.
//
//   zef_standalone_restart_host --change --end close|quit|signal --state-out FILE
//       Once started (after the first-run preset), makes the rig differ from the default, with the
//       A and B slots different, then ends: by the window's close button, by a quit request, or
//       (signal) by printing "READY" and waiting for SIGTERM or SIGINT. The processor state as
//       shut-down begins is written to FILE.
//   zef_standalone_restart_host --state-out FILE
//       Writes the processor state the start restored to FILE and quits.
//
// Exit status 0 on success, 3 when the rig change did not change the state.
#include "editor/plugin_editor.h"
#include "library/library_folders.h"
#include "processor/plugin_processor.h"
#include "standalone/zef_standalone_app.h"

#include <iostream>

namespace
{
juce::MemoryBlock stateOf(ZefStandaloneApp& app)
{
    juce::MemoryBlock state;
    if (auto* window = app.getMainWindow())
        window->getAudioProcessor()->getStateInformation(state);
    return state;
}

class DrivenApp final : public ZefStandaloneApp
{
public:
    void initialise(const juce::String& commandLine) override
    {
        const auto arguments = juce::StringArray::fromTokens(commandLine, true);
        change = arguments.contains("--change");
        const auto endAt = arguments.indexOf("--end");
        end = endAt >= 0 ? arguments[endAt + 1] : juce::String();
        const auto stateAt = arguments.indexOf("--state-out");
        stateFile = stateAt >= 0 ? juce::File(arguments[stateAt + 1].unquoted()) : juce::File();

        ZefPluginEditor::pageViewMode = ZefPluginEditor::PageViewMode::bridgeOnly;
        ZefStandaloneApp::initialise(commandLine);
        // Posted after the window's own start-up calls (the first-run preset among them).
        juce::MessageManager::callAsync([this] { drive(); });
    }

    void windowAboutToClose() override
    {
        if (change)
            writeState();
    }

private:
    void drive()
    {
        auto* window = getMainWindow();
        if (window == nullptr)
        {
            setApplicationReturnValue(2);
            quit();
            return;
        }
        if (!change)
        {
            writeState();
            quit();
            return;
        }

        const auto before = stateOf(*this);
        changeRig(*dynamic_cast<ZefPluginProcessor*>(window->getAudioProcessor()));
        if (stateOf(*this) == before)
            setApplicationReturnValue(3);

        if (end == "close")
            window->closeButtonPressed(); // what the title bar's close button calls
        else if (end == "quit")
            systemRequestedQuit();
        else
            std::cout << "READY" << std::endl;
    }

    static void setValue(ZefPluginProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.parameterState.apvts.getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    // A edits knobs and the pedal order; B, switched to, gets other knobs and another amplifier.
    static void changeRig(ZefPluginProcessor& processor)
    {
        setValue(processor, "reverb_mix", 33.0f);
        setValue(processor, "input_gain", 4.5f);
        processor.setPedalChainOrder("wah,ts9,comp");
        processor.swapAB();
        setValue(processor, "reverb_mix", 55.0f);
        setValue(processor, "delay_mix", 21.0f);
        processor.loadAmp(Library::factoryFolder()
                              .getChildFile("Amps")
                              .getChildFile("Brit 800 - G088.zefx")
                              .getFullPathName());
    }

    void writeState()
    {
        if (stateFile == juce::File())
            return;
        const auto state = stateOf(*this);
        stateFile.replaceWithData(state.getData(), state.getSize());
    }

    bool change = false;
    juce::String end;
    juce::File stateFile;
};

juce::JUCEApplicationBase* createApplication()
{
    auto* app = new DrivenApp();
    app->getProperties().setStorageParameters(ZefStandaloneApp::settingsFileOptions());
    return app;
}
} // namespace

int main(int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
