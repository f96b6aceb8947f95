#include "standalone/zef_standalone_app.h"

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

void ZefStandaloneApp::shutdown()
{
    // Every way of ending comes through here, so the rig is kept whichever it was.
    if (mainWindow != nullptr && mainWindow->pluginHolder != nullptr)
    {
        mainWindow->pluginHolder->savePluginState();
        properties.saveIfNeeded();
    }
    mainWindow.reset();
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
