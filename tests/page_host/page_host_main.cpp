// Runs the real processor and editor and prints the page address, so that a browser elsewhere (the
// page tests' headless Chromium) can drive the editor through its bridge.
//
//   zef_page_host [--view] [--seconds N] [--loopback]
//
// Prints "PAGE <address>" once the editor is up ("MISSING" when it shows the missing panel) and
// quits when its standard input closes or after N seconds (default 120). With --view the editor's
// own web view shows the page in a window as well (needs a display, e.g. under xvfb-run).
// A line "state" on standard input prints "STATE " and the processor's state as one line of XML,
// so a test can see what the processor holds, not only what the editor pushes.
// File dialogs never open: the host prints "DIALOG <title>" instead, and a line "choose <path>"
// answers the dialog with that file ("choose" alone cancels it).
// The editor's links are never opened: the host prints "LAUNCH <address>" instead, so the test can
// play the browser's part.
// With --loopback an audio thread of the host plays the processor at 48 kHz in blocks of 512, in
// about real time, as a simulated interface whose reamp wire brings what the capture engine plays
// (the interface test and the recording) back into the input one block later. The rig's own
// output goes to the speakers, not back into the input.
#include "editor/plugin_editor.h"
#include "library/launch_url.h"
#include "processor/plugin_processor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
class PageHostApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "zef_page_host"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String& commandLine) override
    {
        const auto arguments = juce::StringArray::fromTokens(commandLine, true);
        const bool withView = arguments.contains("--view");
        const auto secondsAt = arguments.indexOf("--seconds");
        const int seconds = secondsAt >= 0 ? arguments[secondsAt + 1].getIntValue() : 120;
        const bool loopback = arguments.contains("--loopback");

        Library::setLaunchUrlHook([](const juce::String& address)
                                  { std::cout << "LAUNCH " << address << std::endl; });
        ZefPluginEditor::pageViewMode =
            withView ? ZefPluginEditor::PageViewMode::webView : ZefPluginEditor::PageViewMode::bridgeOnly;
        ZefPluginEditor::fileDialogHook =
            [this](const ZefPluginEditor::FileDialog& dialog, ZefPluginEditor::FileDialogResult result)
        {
            pendingDialog = std::move(result);
            std::cout << "DIALOG " << dialog.title << std::endl;
        };
        processor = std::make_unique<ZefPluginProcessor>();
        processor->prepareToPlay(48000.0, blockSize);
        if (loopback)
            audio = std::thread([this] { runLoopback(); });
        editor = std::make_unique<ZefPluginEditor>(*processor);
        if (withView)
        {
            window = std::make_unique<juce::DocumentWindow>("Zefrig", juce::Colours::black,
                                                            juce::DocumentWindow::allButtons);
            window->setContentNonOwned(editor.get(), true);
            window->setVisible(true);
        }

        if (auto* bridge = editor->getPageBridge())
            std::cout << "PAGE " << bridge->getPageAddress() << std::endl;
        else
            std::cout << "MISSING" << std::endl;

        // Standard input closing (the test ended) or the time limit ends the program.
        std::thread(
            [this]
            {
                std::string line;
                while (std::getline(std::cin, line))
                {
                    if (line == "state")
                        juce::MessageManager::callAsync([this] { printState(); });
                    else if (line.rfind("choose", 0) == 0)
                        juce::MessageManager::callAsync(
                            [this, path = juce::String(line.substr(std::min<std::size_t>(line.size(), 7)))]
                            { answerDialog(path); });
                }
                juce::MessageManager::callAsync([] { quit(); });
            })
            .detach();
        juce::Timer::callAfterDelay(std::max(1, seconds) * 1000, [] { quit(); });
    }

    void shutdown() override
    {
        stopAudio = true;
        if (audio.joinable())
            audio.join();
        window.reset();
        pendingDialog = nullptr;
        ZefPluginEditor::fileDialogHook = nullptr;
        editor.reset();
        processor.reset();
    }

    void printState()
    {
        if (processor == nullptr)
            return;
        const auto xml = processor->parameterState.apvts.copyState().createXml();
        const auto format = juce::XmlElement::TextFormat().singleLine().withoutHeader();
        std::cout << "STATE " << (xml != nullptr ? xml->toString(format) : juce::String()) << std::endl;
    }

    void answerDialog(const juce::String& path)
    {
        auto result = std::move(pendingDialog);
        pendingDialog = nullptr;
        if (result)
            result(path.isEmpty() ? juce::File() : juce::File(path));
    }

    // The audio thread of the simulated interface: while the capture engine plays, output channel 0
    // comes back on the input one block later.
    void runLoopback()
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        std::vector<float> returned(static_cast<std::size_t>(blockSize), 0.0f);
        juce::MidiBuffer midi;
        const auto period = std::chrono::microseconds(blockSize * 1000000LL / 48000);
        auto next = std::chrono::steady_clock::now();
        while (!stopAudio)
        {
            const auto& capture = processor->captureEngine;
            const bool capturePlays = capture.testPhase() == 1 ||
                                      capture.recordingState() == Capture::CaptureEngine::recordingInProgress;
            buffer.clear();
            buffer.copyFrom(0, 0, returned.data(), blockSize);
            processor->processBlock(buffer, midi);
            if (capturePlays)
                std::copy(buffer.getReadPointer(0), buffer.getReadPointer(0) + blockSize, returned.begin());
            else
                std::fill(returned.begin(), returned.end(), 0.0f);
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    void systemRequestedQuit() override { quit(); }
    void anotherInstanceStarted(const juce::String&) override {}

private:
    std::unique_ptr<ZefPluginProcessor> processor;
    std::unique_ptr<ZefPluginEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    ZefPluginEditor::FileDialogResult pendingDialog;
    static constexpr int blockSize = 512;
    std::thread audio;
    std::atomic<bool> stopAudio{false};
};

juce::JUCEApplicationBase* createApplication()
{
    return new PageHostApplication();
}
} // namespace

int main(int argc, char* argv[])
{
    // The framework's web view starts its helper process by running this program again.
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
