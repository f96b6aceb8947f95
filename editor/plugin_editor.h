#pragma once

#include "capture/capture_routing.h"
#include "editor/events/page_events.h"
#include "editor/library_push.h"
#include "editor/page_bridge.h"
#include "editor/parameter_drag.h"
#include "editor/state_push.h"
#include "editor/webview_helper_guard.h"
#include "editor/webview_missing_panel.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ZefPluginProcessor;

// The processor's editor: the window with the page document in a web view, the load dialogs and the
// timer that sends learn results and the state push (editor/state_push.h). The page reaches the
// editor only through the PageBridge, which the web view opens on 127.0.0.1; its events are handled
// by the rows of editor/events/. When no web view can be made the WebView2-missing panel shows
// instead.
//
// Message thread throughout: construction, destruction, page events, page calls and the timer.
class ZefPluginEditor final : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    // How the page is shown. Tests and tools set this before creating an editor.
    enum class PageViewMode
    {
        webView,    // the web view opens the bridge's page (the product)
        bridgeOnly, // the bridge runs without a web view; a browser elsewhere may open the page
        unavailable // as if no web view could be made: the missing panel shows
    };
    static inline PageViewMode pageViewMode = PageViewMode::webView;

    // The audio device manager the capture routing switches: the standalone holder's, none in the
    // plug-in. Tests set their own before creating an editor; empty means the holder's.
    static inline std::function<juce::AudioDeviceManager*()> deviceManagerSource;

    // One page event: its id and the listener registered for it.
    using PageListener = PageBridge::Listener;

    struct BrowserOptions
    {
        juce::WebBrowserComponent::Options view;
        std::vector<std::pair<juce::String, PageListener>> listeners; // in registration order
    };

    // The page events in the order they are registered.
    [[nodiscard]] static const std::array<const char*, PageEvents::count>& pageEventIds() noexcept;

    explicit ZefPluginEditor(ZefPluginProcessor& owner);
    ~ZefPluginEditor() override;

    // The web view options and one listener per page event.
    [[nodiscard]] BrowserOptions buildBrowserOptions();

    // Calls the global page function `name` with the payload as one-line JSON; a page that has no
    // such function ignores it. Does nothing without a page.
    void callPageFunction(const juce::String& name, const juce::var& payload);

    // The whole displayed state as one script for the page (onBackendState), and its sending.
    [[nodiscard]] std::string buildBackendState() { return statePush.build(); }
    void sendBackendState();
    // The TONE3000 status for the page (onT3KStatus).
    void sendT3KStatus();

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The bridge to the page, null when the missing panel shows.
    [[nodiscard]] PageBridge* getPageBridge() noexcept { return bridge.get(); }
    [[nodiscard]] ZefPluginProcessor& getProcessor() noexcept { return processor; }
    // The host gestures of the page's pointer drags; ends the open ones when the editor closes.
    [[nodiscard]] ParameterDrag& getParameterDrag() noexcept { return parameterDrag; }
    [[nodiscard]] juce::WebBrowserComponent* getBrowser() noexcept { return browser.get(); }
    [[nodiscard]] WebViewMissingPanel* getMissingPanel() noexcept { return missingPanel.get(); }
    [[nodiscard]] const juce::File& getPageFile() const noexcept { return pageFile; }
    [[nodiscard]] int getCaptureIn() const noexcept { return captureRouting.getCaptureIn(); }
    [[nodiscard]] int getCaptureOut() const noexcept { return captureRouting.getCaptureOut(); }

    // ---- Capture routing (capture/capture_routing.h): the dedicated capture channels of the
    // standalone's audio device, switched for capture work and given back afterwards.
    [[nodiscard]] Capture::CaptureRouting& getCaptureRouting() noexcept { return captureRouting; }
    // Returns "" or why the device could not take the capture channels (the main set-up is back).
    [[nodiscard]] juce::String switchToCaptureRouting() { return captureRouting.switchToCaptureRouting(); }
    void restoreMainRouting() { captureRouting.restoreMainRouting(); }
    [[nodiscard]] juce::String startLiveAB() { return captureRouting.startLiveAB(); }
    void stopLiveAB() { captureRouting.stopLiveAB(); }
    void saveCaptureIo() { (void)captureRouting.saveChannels(); }
    // The routing state for the page (onCaptureIo).
    void sendCaptureIo();
    // The initial editor size for a primary display's user area (none: 1920 x 1080).
    [[nodiscard]] static juce::Rectangle<int> initialSizeFor(const juce::Rectangle<int>* userArea);

    // The timer tick: learn results, then the state push. Public for tests.
    void timerCallback() override;

    // ---- The library list. Another instance or program, or a file manager, may change the library
    // while the page shows it: a request of the page is answered after the index has followed such
    // changes, and is kept, so that a change found later reaches the page as its list anew.
    void sendLibraryList(const LibraryPush::Request& request);
    // Rebuilds the index when the library changed on disk (always with rebuildNow, for a file found
    // missing) and sends the page the list it asked for last. Returns whether it rebuilt. The timer
    // calls it every few seconds once the page has asked for a list; public for tests.
    bool followLibrary(bool rebuildNow = false);

    // What a load dialog loads.
    enum class LoadTarget
    {
        ampA,
        ampB,
        pedal,
        cab
    };
    // A load dialog's result: a file outside the settings root is first copied into the library
    // (a pedal capture's copy gets the category "Pedal"), then loaded. Missing files and folders
    // are ignored. Public for tests, which cannot drive the native dialog.
    void loadPickedFile(juce::File file, LoadTarget target);
    // Opens the native load dialog; its result goes to loadPickedFile. A dialog still open closes.
    void openLoadDialog(const juce::String& title, const juce::String& pattern, LoadTarget target);

    // A file dialog: open (files only, or folders only) or save (overwriting asks first).
    struct FileDialog
    {
        juce::String title;
        juce::String patterns;
        bool save = false;
        juce::File proposed;           // the initial file or folder; none for the system's choice
        juce::String defaultExtension; // save only: added when the chosen name has no extension
        bool folders = false;          // open only: a folder is chosen instead of a file
    };
    // Gets the chosen file, or the empty file when the dialog was cancelled.
    using FileDialogResult = std::function<void(const juce::File&)>;
    // Opens the dialog without waiting for it. The editor owns one dialog at a time: a new one
    // replaces (and closes) one still open, whose result then never arrives. Results arrive on
    // the message thread, and only while the editor exists.
    void openFileDialog(const FileDialog& dialog, FileDialogResult onResult);
    // Tests: when set, openFileDialog hands the dialog to this instead of showing a native one.
    static inline std::function<void(const FileDialog&, FileDialogResult)> fileDialogHook;

    // Queues a script for the page; does nothing without a page.
    void runPageScript(const std::string& script);
    // The standalone window fills its display's user area, or gets its earlier bounds back. Inside
    // a host it does nothing.
    void toggleMaximize();
    // Ends the web view now, while the rest of the editor and its window still stand (the
    // standalone program does this before it quits); the editor's destructor does it otherwise.
    void closeWebView();

private:
    class PageView;

    [[nodiscard]] static bool webViewRuntimeAvailable();
    [[nodiscard]] static juce::File pageFolder();
    // The bridge's port of the last start, 0 when none is known, and where it is kept.
    [[nodiscard]] static juce::File pagePortFile();
    [[nodiscard]] static int lastPagePort();
    static void rememberPagePort(int port);
    void writePageFile();
    [[nodiscard]] static juce::AudioDeviceManager* findDeviceManager();

    ZefPluginProcessor& processor;
    std::unique_ptr<PageBridge> bridge;
    std::unique_ptr<juce::WebBrowserComponent> browser;
    int helperChannel = -1; // where the web view's reader thread gets the helper's commands
    // The pipes the framework's web view leaves open when it quits, closed after it.
    std::vector<WebViewPipeEnd> browserPipes;
    std::unique_ptr<WebViewMissingPanel> missingPanel;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::File pageFile;
    juce::Rectangle<int> restoreBounds;
    StatePush statePush{processor};
    ParameterDrag parameterDrag;
    // The sign-in state (signed in, connecting) the page heard of last: a sign-in that ends while
    // another editor was open, or none, still reaches this page.
    [[nodiscard]] int signInState() const;
    int signInStateSent = signInState();
    std::optional<LibraryPush::Request> libraryRequest; // the list the page asked for last
    int ticksSinceLibraryCheck = 0;
    // Declared last: destroyed first, giving the main device set-up back while the rest still exists.
    Capture::CaptureRouting captureRouting;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZefPluginEditor)
};
