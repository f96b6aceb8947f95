#pragma once

#include "standalone/mono_input_standalone_window.h"
#include "standalone/session_end_signals.h"

#include <memory>

// The standalone program: the settings file and the main window. However the program ends (the
// window's close button, a quit request, SIGTERM or SIGINT), shut-down saves the processor state
// that the next start restores.
//
// Message thread only.
class ZefStandaloneApp : public juce::JUCEApplication
{
public:
    ZefStandaloneApp();
    ~ZefStandaloneApp() override;

    const juce::String getApplicationName() override { return "Zefrig"; }
    const juce::String getApplicationVersion() override { return "1.8.0"; }
    void initialise(const juce::String& commandLine) override;
    // Saves the state and closes the window, then quits. Once quit is posted the framework drops
    // new messages, and its Linux web view's reader thread would wait for ever on one of them; so
    // the window and its web view go first, while the message loop still delivers.
    void systemRequestedQuit() override;
    void shutdown() override;

    // Where the settings file lies: "Zefrig.settings" in a folder "Zefrig" of the user's
    // application-data folder.
    [[nodiscard]] static juce::PropertiesFile::Options settingsFileOptions();

    [[nodiscard]] juce::ApplicationProperties& getProperties() noexcept { return properties; }
    [[nodiscard]] MonoInputStandaloneWindow* getMainWindow() const noexcept { return mainWindow.get(); }

protected:
    // Called once, with the window still open, just before the state is saved and it closes.
    virtual void windowAboutToClose() {}

private:
    void saveStateAndCloseWindow();

    juce::ApplicationProperties properties;
    bool quitRequested = false;
    std::unique_ptr<MonoInputStandaloneWindow> mainWindow;
#if JUCE_LINUX || JUCE_BSD
    std::unique_ptr<SessionEndSignals> sessionEnd;
#endif

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZefStandaloneApp)
};

// The framework's entry point creates the application through this.
juce::JUCEApplicationBase* juce_CreateApplication();
