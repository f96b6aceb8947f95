/*
 * The plug-in's editor: it starts a PageBridge that serves the embedded page, then either shows
 * that page in a web view, only serves it, or shows a panel when neither can run. Page events
 * reach the editor through one listener per PageEvents row, and a 30 Hz timer pushes processor
 * state, learn results, sign-in changes and library lists back as scripts through the bridge. File
 * dialogs, imported files and window maximising are handled here for those events. Teardown keeps
 * an order: timer stopped, web view closed through a command drain, bridge dropped, written page
 * file deleted.
 */
#include "editor/plugin_editor.h"

#include "editor/events/online_events.h"
#include "editor/events/page_events.h"
#include "editor/page_json.h"
#include "editor/webview_helper_guard.h"
#include "library/library_folders.h"
#include "library/library_io.h"
#include "processor/plugin_processor.h"

#include <BinaryData.h>
#include <juce_audio_utils/juce_audio_utils.h>
// The standalone holder owns the device manager the capture routing switches.
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#if JUCE_LINUX || JUCE_BSD
#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>
#endif

namespace
{
const juce::Colour editorBackground{0xff121212};

} // namespace

// The web view: opens only the bridge's page and no other address.
class ZefPluginEditor::PageView final : public juce::WebBrowserComponent
{
public:
    // The view keeps a reference to the bridge, so it must be gone before the bridge; the editor's
    // destructor closes it first.
    PageView(const Options& options, const PageBridge& pageBridge)
        : juce::WebBrowserComponent(options)
        , bridge(pageBridge)
    {
    }

    // Returning false cancels the navigation, so only addresses the bridge recognises as its page
    // ever load.
    bool pageAboutToLoad(const juce::String& newURL) override { return bridge.isPageAddress(newURL); }
    void newWindowAttemptingToLoad(const juce::String& newURL) override
    {
        // No window is opened; while destroy waits on a drain, the request is handed to it.
        if (drain != nullptr)
            drain->noteNewWindowRequest(newURL);
    }

    // Called instead of a plain reset: see WebViewCommandDrain.
    static void destroy(std::unique_ptr<juce::WebBrowserComponent> closing, int commandChannel,
                        std::vector<WebViewPipeEnd> browserPipes)
    {
        // The drain is declared before any destruction, so it is still alive when the view is
        // reset below.
        WebViewCommandDrain commandDrain(commandChannel, std::move(browserPipes));
        if (auto* view = dynamic_cast<PageView*>(closing.get()))
        {
            view->drain = &commandDrain;
            const bool drained = commandDrain.waitForMarker();
            // Cleared before the drain leaves scope, so no later new-window request reaches a
            // destroyed drain.
            view->drain = nullptr;
            if (!drained)
            {
                // Its reader thread waits for a message the framework dropped (quit was posted
                // first): destroying the view would wait for ever, so it is left to the end of the
                // process, and its helper ends with it.
                commandDrain.keepOpenForLiveBrowser();
                view->setVisible(false);
                // Hidden and detached so the leaked view no longer refers to the editor being
                // destroyed; release drops ownership without deleting it.
                if (auto* parent = view->getParentComponent())
                    parent->removeChildComponent(view);
                (void)closing.release();
                return;
            }
        }
        // A view that is not a PageView, or whose drain finished, is destroyed here while the
        // drain still exists.
        closing.reset();
    }

private:
#if JUCE_LINUX || JUCE_BSD
    // The framework's embedded web view window follows the moves of its own component only: when
    // the standalone window lays the editor out lower (a notice above it), the page would stay
    // where it was, a blank strip below it, until a click made it move.
    class EmbeddedWindowFollower final : public juce::ComponentMovementWatcher
    {
    public:
        explicit EmbeddedWindowFollower(juce::Component& view)
            : juce::ComponentMovementWatcher(&view)
            , watched(view)
        {
        }

        // Each move or resize of the view is passed on to every embedded window child, which then
        // takes its new bounds.
        void componentMovedOrResized(bool, bool) override
        {
            for (auto* child : watched.getChildren())
                if (auto* embedded = dynamic_cast<juce::XEmbedComponent*>(child))
                    embedded->updateEmbeddedBounds();
        }
        void componentPeerChanged() override {}
        void componentVisibilityChanged() override {}

    private:
        juce::Component& watched;
    };
    EmbeddedWindowFollower follower{*this};
#endif

    const PageBridge& bridge;
    WebViewCommandDrain* drain = nullptr;
};

const std::array<const char*, PageEvents::count>& ZefPluginEditor::pageEventIds() noexcept
{
    return PageEvents::registrationOrder;
}

// Fits the display's user area minus 40 by 120, capped at 1920x1080 and raised to at least
// 800x600: a 1366x728 area gives 1326x608, a 1280x700 area gives 1240x600, and no display gives
// 1920x1080.
juce::Rectangle<int> ZefPluginEditor::initialSizeFor(const juce::Rectangle<int>* userArea)
{
    int width = 1920;
    int height = 1080;
    if (userArea != nullptr)
    {
        width = std::min(userArea->getWidth() - 40, 1920);
        height = std::min(userArea->getHeight() - 120, 1080);
    }
    return {std::max(width, 800), std::max(height, 600)};
}

ZefPluginEditor::ZefPluginEditor(ZefPluginProcessor& owner)
    : juce::AudioProcessorEditor(owner)
    , processor(owner)
    , captureRouting(findDeviceManager(), owner.captureEngine)
{
    setResizable(true, true);
    setResizeLimits(800, 600, 3840, 2160);
    const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    setSize(initialSizeFor(primary != nullptr ? &primary->userArea : nullptr).getWidth(),
            initialSizeFor(primary != nullptr ? &primary->userArea : nullptr).getHeight());

    auto options = buildBrowserOptions();
    // bridgeOnly mode needs no web view runtime; webView mode also needs the probed libraries, and
    // unavailable mode never starts the bridge.
    bool available = pageViewMode != PageViewMode::unavailable &&
                     juce::WebBrowserComponent::areOptionsSupported(options.view) &&
                     (pageViewMode == PageViewMode::bridgeOnly || webViewRuntimeAvailable());
    if (available)
    {
        bridge = std::make_unique<PageBridge>(
            std::string(BinaryData::webui_html, static_cast<std::size_t>(BinaryData::webui_htmlSize)));
        // The listeners move into the bridge, so page events arrive through the bridge rather than
        // through the browser component.
        for (auto& [id, listener] : options.listeners)
            bridge->addEventListener(id, std::move(listener));
        // Another instance holding the remembered port keeps it: it stays the origin of the page's
        // settings, for this instance's next start too.
        const int remembered = lastPagePort();
        // A failed start falls back to the missing panel; a port is saved only when none was
        // remembered, so an existing remembered port is never overwritten here.
        if (!bridge->start(remembered))
        {
            bridge.reset();
            available = false;
        }
        else if (remembered == 0)
            rememberPagePort(bridge->getPort());
    }

    if (available)
    {
        if (pageViewMode == PageViewMode::webView)
        {
            // The guard lives only for this block, while the view and its helper are created; its
            // command channel and pipes are kept for closeWebView.
            const WebViewHelperGuard helperDiesWithUs;
            browser = std::make_unique<PageView>(options.view, *bridge);
            helperChannel = helperDiesWithUs.helperCommandChannel();
            browserPipes = helperDiesWithUs.pipesLeftOpenByBrowser();
            addAndMakeVisible(*browser);
            browser->setBounds(getLocalBounds());
        }
        // The page file is written in both modes, but only the web view is pointed at the bridge's
        // address.
        writePageFile();
        if (browser != nullptr)
            browser->goToURL(bridge->getPageAddress());
        captureRouting.loadChannels();
        // At 30 Hz the library check every 60 ticks runs every two seconds.
        startTimerHz(30);
    }
    else
    {
        missingPanel = std::make_unique<WebViewMissingPanel>();
        addAndMakeVisible(*missingPanel);
        missingPanel->setBounds(getLocalBounds());
        setSize(760, 520);
    }
}

ZefPluginEditor::~ZefPluginEditor()
{
    // Stopped first so no tick pushes scripts into a bridge or view being torn down; the view is
    // closed before the bridge it references.
    stopTimer();
    // The capture routing, destroyed after this body, gives the main device set-up back.
    closeWebView();
    bridge.reset();
    // pageFile stays empty when the page was never written (the missing-panel path).
    if (pageFile != juce::File() && pageFile.existsAsFile())
        pageFile.deleteFile();
    fileChooser.reset();
    missingPanel.reset();
}

void ZefPluginEditor::closeWebView()
{
    // exchange leaves browserPipes empty, so the pipes are handed over exactly once.
    if (browser != nullptr)
        PageView::destroy(std::move(browser), helperChannel, std::exchange(browserPipes, {}));
}

ZefPluginEditor::BrowserOptions ZefPluginEditor::buildBrowserOptions()
{
    BrowserOptions options;
#if JUCE_WINDOWS
    const auto backend = juce::WebBrowserComponent::Options::Backend::webview2;
#else
    const auto backend = juce::WebBrowserComponent::Options::Backend::defaultBackend;
#endif
    options.view =
        juce::WebBrowserComponent::Options{}
            .withBackend(backend)
            .withWinWebView2Options(juce::WebBrowserComponent::Options::WinWebView2{}.withUserDataFolder(
                juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("ZEFPlugin_WebView2")))
            .withKeepPageLoadedWhenBrowserIsHidden();

    // One listener per PageEvents row; each holds the editor pointer and the row's handler, and a
    // row without a handler ignores its payload.
    for (const auto& row : PageEvents::table())
    {
        options.listeners.emplace_back(row.id,
                                       [this, handler = row.handler](const juce::var& payload)
                                       {
                                           if (handler != nullptr)
                                               handler(*this, payload);
                                       });
    }
    return options;
}

bool ZefPluginEditor::webViewRuntimeAvailable()
{
#if JUCE_LINUX || JUCE_BSD
    // The framework's web view loads these two libraries by name and shows nothing without them.
    // They stay loaded: the web view uses them next, and threads they start must not lose their code.
    static const bool available = ::dlopen("libwebkit2gtk-4.0.so", RTLD_LAZY | RTLD_GLOBAL) != nullptr &&
                                  ::dlopen("libgtk-3.so", RTLD_LAZY | RTLD_GLOBAL) != nullptr;
    // The result is kept in a static, so libraries installed later are seen only after the process
    // restarts.
    return available;
#else
    return true;
#endif
}

// The page's port is kept in the settings root: the browser keeps the page's own settings (scale,
// widths, recent presets, view choices) per origin, and the origin includes the port.
juce::File ZefPluginEditor::pagePortFile()
{
    return Library::appDataFolder().getChildFile("page_port.json");
}

int ZefPluginEditor::lastPagePort()
{
    const auto parsed = Library::readJsonFile(pagePortFile());
    const auto port = Library::jsonInt(parsed.getProperty("port", 0));
    // A missing file, a missing key or a port outside 1024..65535 (say 80) all read as 0, meaning
    // no remembered port.
    return port >= 1024 && port <= 65535 ? port : 0;
}

void ZefPluginEditor::rememberPagePort(int port)
{
    // Skips the write when the port is already stored; the var takes ownership of the object, and
    // a failed write is ignored.
    if (port == lastPagePort())
        return;
    auto* object = new juce::DynamicObject();
    object->setProperty("port", port);
    (void)pagePortFile().replaceWithText(juce::JSON::toString(juce::var(object)));
}

juce::File ZefPluginEditor::pageFolder()
{
#if JUCE_LINUX || JUCE_BSD
    // A folder of this user only, not the shared temporary folder.
    juce::File base;
    // Only an absolute runtime path is used; when it is not a directory the user's .cache folder
    // is the base instead.
    if (const auto* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && juce::File::isAbsolutePath(runtime))
        base = juce::File(runtime);
    if (!base.isDirectory())
        base = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".cache");
    const auto folder = base.getChildFile("ZEFPlugin");
    folder.createDirectory();
    ::chmod(folder.getFullPathName().toRawUTF8(), 0700);
    return folder;
#else
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("ZEFPlugin");
    folder.createDirectory();
    return folder;
#endif
}

void ZefPluginEditor::writePageFile()
{
    // Overwritten on every editor start with the page embedded in the binary.
    pageFile = pageFolder().getChildFile("webui.html");
    pageFile.replaceWithData(BinaryData::webui_html, static_cast<std::size_t>(BinaryData::webui_htmlSize));
}

juce::AudioDeviceManager* ZefPluginEditor::findDeviceManager()
{
    // An injected source takes precedence; inside a host neither exists and capture routing gets
    // nullptr.
    if (deviceManagerSource)
        return deviceManagerSource();
    // Only the standalone program has a holder, and with it the device manager.
    if (auto* holder = juce::StandalonePluginHolder::getInstance())
        return &holder->deviceManager;
    return nullptr;
}

void ZefPluginEditor::sendCaptureIo()
{
    callPageFunction("onCaptureIo", captureRouting.ioState());
}

void ZefPluginEditor::paint(juce::Graphics& g)
{
    g.fillAll(editorBackground);
}

void ZefPluginEditor::resized()
{
    if (browser != nullptr)
        browser->setBounds(getLocalBounds());
    if (missingPanel != nullptr)
        missingPanel->setBounds(getLocalBounds());
}

void ZefPluginEditor::callPageFunction(const juce::String& name, const juce::var& payload)
{
    if (bridge == nullptr)
        return;
    // The name is pasted into the script unescaped; "onCaptureIo" with {"a":1} runs if (typeof
    // onCaptureIo === 'function') { onCaptureIo({"a":1}); }, so a page without that function does
    // nothing.
    bridge->evaluate("if (typeof " + name + " === 'function') { " + name + "(" + PageJson::toJson(payload) +
                     "); }");
}

// ---------------------------------------------------------------- timer and state push

void ZefPluginEditor::timerCallback()
{
    // Each tick first lets capture routing follow device restarts, then forwards finished learn
    // results, sign-in changes, library changes and backend state.
    captureRouting.followDeviceRestart();
    captureRouting.restoreWhenIdle();
    if (const auto gate = processor.pollGateLearn(); gate.done)
    {
        auto* result = new juce::DynamicObject();
        result->setProperty("floorDb", gate.measuredDb);
        result->setProperty("thresholdDb", gate.valueDb);
        result->setProperty("applied", gate.applied);
        callPageFunction("onGateLearn", juce::var(result));
    }
    if (const auto output = processor.pollOutputLearn(); output.done)
    {
        auto* result = new juce::DynamicObject();
        result->setProperty("peakDb", output.measuredDb);
        result->setProperty("outputDb", output.valueDb);
        result->setProperty("applied", output.applied);
        // The output learn always reports a fixed -3 dB target alongside its result.
        result->setProperty("targetDb", -3);
        callPageFunction("onOutputLearn", juce::var(result));
    }
    // States are compared as the bit pattern from signInState, so status is sent only when it
    // changes.
    if (signInState() != signInStateSent)
        sendT3KStatus();
    // A few folder times every two seconds; nothing is read unless one changed.
    if (libraryRequest.has_value() && ++ticksSinceLibraryCheck >= 60)
    {
        ticksSinceLibraryCheck = 0;
        followLibrary();
    }
    sendBackendState();
}

void ZefPluginEditor::sendLibraryList(const LibraryPush::Request& request)
{
    // Kept so followLibrary can rebuild the same list when the folders change later.
    libraryRequest = request;
    processor.libraryIndex.rebuildIfChanged();
    runPageScript(LibraryPush::build(processor.libraryIndex, request));
}

bool ZefPluginEditor::followLibrary(bool rebuildNow)
{
    auto& index = processor.libraryIndex;
    // A forced rebuild always reports true; otherwise false means nothing changed and nothing was
    // sent, and true can still send nothing when no request is held.
    if (rebuildNow)
        index.rebuild();
    else if (!index.rebuildIfChanged())
        return false;
    if (libraryRequest.has_value())
        runPageScript(LibraryPush::build(index, *libraryRequest));
    return true;
}

void ZefPluginEditor::sendBackendState()
{
    if (bridge == nullptr)
        return;
    bridge->evaluateLatest(juce::String(buildBackendState()));
}

void ZefPluginEditor::sendT3KStatus()
{
    signInStateSent = signInState();
    OnlineEvents::sendTone3000Status(*this);
}

int ZefPluginEditor::signInState() const
{
    const auto& auth = processor.tone3000Client.getAuth();
    // Bit 0 is signed in and bit 1 connecting, so both together give 3.
    return (auth.isSignedIn() ? 1 : 0) | (auth.isConnecting() ? 2 : 0);
}

// ---------------------------------------------------------------- dialogs and the window

void ZefPluginEditor::openLoadDialog(const juce::String& title, const juce::String& pattern,
                                     LoadTarget target)
{
    // The SafePointer drops the picked file if the editor was destroyed while the dialog was open.
    const juce::Component::SafePointer<ZefPluginEditor> safeThis(this);
    openFileDialog({title, pattern, false, {}, {}},
                   [safeThis, target](const juce::File& file)
                   {
                       if (safeThis != nullptr)
                           safeThis->loadPickedFile(file, target);
                   });
}

void ZefPluginEditor::openFileDialog(const FileDialog& dialog, FileDialogResult onResult)
{
    // A typed name without an extension gets the default one; any typed extension stays.
    auto finish = [save = dialog.save, extension = dialog.defaultExtension,
                   onResult = std::move(onResult)](juce::File file)
    {
        // Only save dialogs add the default extension, and only when the name has no dot: "tone"
        // with ".json" becomes "tone.json", while "tone.v2" stays.
        if (save && file != juce::File() && extension.isNotEmpty() && !file.getFileName().containsChar('.'))
            file = file.getSiblingFile(file.getFileName() + extension);
        onResult(file);
    };
    // A hook replaces the native chooser but receives finish, so the extension rule still applies.
    if (fileDialogHook)
    {
        fileDialogHook(dialog, std::move(finish));
        return;
    }
    // Replacing the chooser closes the one before; its callback then never runs.
    fileChooser = std::make_unique<juce::FileChooser>(dialog.title, dialog.proposed, dialog.patterns, true,
                                                      false, nullptr);
    using Browser = juce::FileBrowserComponent;
    // Open-files is the default; save wins over folders, and only save warns before overwriting.
    int chooserFlags = Browser::openMode | Browser::canSelectFiles;
    if (dialog.save)
        chooserFlags = Browser::saveMode | Browser::canSelectFiles | Browser::warnAboutOverwriting;
    else if (dialog.folders)
        chooserFlags = Browser::openMode | Browser::canSelectDirectories;
    const juce::Component::SafePointer<ZefPluginEditor> safeThis(this);
    fileChooser->launchAsync(chooserFlags,
                             [safeThis, finish = std::move(finish)](const juce::FileChooser& chooser)
                             {
                                 if (safeThis != nullptr)
                                     finish(chooser.getResult());
                             });
}

void ZefPluginEditor::runPageScript(const std::string& script)
{
    if (bridge != nullptr)
        bridge->evaluate(juce::String::fromUTF8(script.data(), static_cast<int>(script.size())));
}

void ZefPluginEditor::loadPickedFile(juce::File file, LoadTarget target)
{
    // A cancelled dialog yields an empty File, which does not exist as a file either.
    if (!file.existsAsFile())
        return; // cancelled, or a folder
    if (!file.isAChildOf(Library::appDataFolder()))
    {
        // A file its slot cannot play is not copied; loading it where it is reports why.
        const auto copy = processor.libraryIndex.importExternalFile(file, target == LoadTarget::cab ? 1 : 0);
        if (copy != juce::File())
        {
            file = copy;
            if (target == LoadTarget::pedal)
                processor.libraryIndex.setEntryMeta(file.getFullPathName(), {}, "Pedal", {});
        }
    }
    const auto path = file.getFullPathName();
    switch (target)
    {
    case LoadTarget::ampA:
        processor.loadAmp(path);
        break;
    case LoadTarget::ampB:
        processor.loadAmpB(path);
        break;
    case LoadTarget::pedal:
        processor.loadPedal(path, ZefPluginProcessor::PedalEngage::yes);
        break;
    case LoadTarget::cab:
        processor.loadCab(path);
        break;
    }
}

void ZefPluginEditor::toggleMaximize()
{
    // A top-level component that is no ResizableWindow means the plug-in sits inside a host.
    auto* window = dynamic_cast<juce::ResizableWindow*>(getTopLevelComponent());
    if (window == nullptr)
        return; // the plug-in inside a host
    if (window->isFullScreen())
        window->setFullScreen(false);
    const auto* display =
        juce::Desktop::getInstance().getDisplays().getDisplayForRect(window->getScreenBounds());
    if (display == nullptr)
        return;
    const auto userArea = display->userArea;
    // Second press: a window already filling the user area returns to its remembered bounds;
    // otherwise the current bounds are remembered and the window fills the display it is on.
    if (window->getBounds() == userArea && restoreBounds.getWidth() > 0 && restoreBounds.getHeight() > 0)
    {
        window->setBounds(restoreBounds);
        return;
    }
    restoreBounds = window->getBounds();
    window->setBoundsConstrained(userArea);
}

juce::AudioProcessorEditor* ZefPluginProcessor::createEditor()
{
    // The caller takes ownership of the new editor.
    return new ZefPluginEditor(*this);
}
