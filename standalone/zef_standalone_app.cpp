#include "standalone/zef_standalone_app.h"

#include "editor/plugin_editor.h"

#include <utility>

ZefStandaloneApp::ZefStandaloneApp() = default;

ZefStandaloneApp::~ZefStandaloneApp()
{
    mainWindow.reset();
    properties.closeFiles();
}

juce::PropertiesFile::Options ZefStandaloneApp::settingsFileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Zefrig";
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
    // Left empty the file would land in "~/.Zefrig"; the application-data folder here is ~/.config.
    options.folderName = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                             .getChildFile("Zefrig")
                             .getFullPathName();
#else
    options.folderName = "";
#endif
    return options;
}

void ZefStandaloneApp::initialise(const juce::String&)
{
#if JUCE_LINUX || JUCE_BSD
    sessionEnd = std::make_unique<SessionEndSignals>(
        []
        {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
#endif

    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        return;

    mainWindow = std::make_unique<MonoInputStandaloneWindow>(
        "Zefrig",
        juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
        properties.getUserSettings());
    mainWindow->setVisible(true);
}

void ZefStandaloneApp::systemRequestedQuit()
{
    if (std::exchange(quitRequested, true))
        return;
    // In a message of its own: the request may come from inside the window.
    juce::MessageManager::callAsync(
        [this]
        {
            saveStateAndCloseWindow();
            quit();
        });
}

void ZefStandaloneApp::saveStateAndCloseWindow()
{
    if (mainWindow != nullptr && mainWindow->pluginHolder != nullptr)
    {
        windowAboutToClose();
        // The web view ends before anything of the window is taken down: ending it runs the
        // message loop, whose pending messages may still reach the window.
        if (auto* editor = dynamic_cast<ZefPluginEditor*>(mainWindow->getAudioProcessor()->getActiveEditor()))
            editor->closeWebView();
        mainWindow->pluginHolder->savePluginState();
        properties.saveIfNeeded();
    }
    mainWindow.reset();
}

void ZefStandaloneApp::shutdown()
{
    // Every way of ending comes through here, so the rig is kept whichever it was.
    saveStateAndCloseWindow();
#if JUCE_LINUX || JUCE_BSD
    sessionEnd.reset();
#endif
}

juce::JUCEApplicationBase* juce_CreateApplication()
{
    auto* app = new ZefStandaloneApp();
    app->getProperties().setStorageParameters(ZefStandaloneApp::settingsFileOptions());
    return app;
}
