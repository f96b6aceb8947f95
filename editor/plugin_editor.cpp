#include "editor/plugin_editor.h"

#include "editor/page_json.h"
#include "library/library_folders.h"
#include "processor/plugin_processor.h"

#include <BinaryData.h>

#if JUCE_LINUX || JUCE_BSD
#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>
#endif

namespace
{
const juce::Colour editorBackground{0xff121212};

// The pushed parameters, in the order the page reads them (eq_type is not pushed).
constexpr std::array<const char*, 175> pushedParameterIds{
    "input_gain",      "output_gain",      "amp_master",      "amp_presence",    "model_level",
    "gate_threshold",  "gate_release",     "gate_post",       "tone_bass",       "tone_mid",
    "tone_treble",     "tone_highcut",     "zef_bypass",      "cab_bypass",      "model_quality",
    "eq_band_0",       "eq_band_1",        "eq_band_2",       "eq_band_3",       "eq_band_4",
    "eq_band_5",       "eq_band_6",        "eq_band_7",       "eq_band_8",       "eq_band_9",
    "eq_bypass",       "peq_bypass",       "peq_0_on",        "peq_0_freq",      "peq_0_gain",
    "peq_0_q",         "peq_1_on",         "peq_1_freq",      "peq_1_gain",      "peq_1_q",
    "peq_2_on",        "peq_2_freq",       "peq_2_gain",      "peq_2_q",         "peq_3_on",
    "peq_3_freq",      "peq_3_gain",       "peq_3_q",         "peq_4_on",        "peq_4_freq",
    "peq_4_gain",      "peq_4_q",          "peq_5_on",        "peq_5_freq",      "peq_5_gain",
    "peq_5_q",         "peq_6_on",         "peq_6_freq",      "peq_6_gain",      "peq_6_q",
    "peq_7_on",        "peq_7_freq",       "peq_7_gain",      "peq_7_q",         "peq_hp_on",
    "peq_hp_freq",     "peq_lp_on",        "peq_lp_freq",     "mb_bypass",       "mb_solo",
    "mb_xover_0",      "mb_xover_1",       "mb_xover_2",      "mb0_on",          "mb0_thresh",
    "mb0_ratio",       "mb0_attack",       "mb0_release",     "mb0_knee",        "mb0_gain",
    "mb1_on",          "mb1_thresh",       "mb1_ratio",       "mb1_attack",      "mb1_release",
    "mb1_knee",        "mb1_gain",         "mb2_on",          "mb2_thresh",      "mb2_ratio",
    "mb2_attack",      "mb2_release",      "mb2_knee",        "mb2_gain",        "mb3_on",
    "mb3_thresh",      "mb3_ratio",        "mb3_attack",      "mb3_release",     "mb3_knee",
    "mb3_gain",        "delay_time",       "delay_feedback",  "delay_mix",       "delay_bypass",
    "delay_tone",      "delay_mod",        "delay_mode",      "delay_sync",      "delay_division",
    "reverb_size",     "reverb_damping",   "reverb_mix",      "reverb_bypass",   "reverb_algo",
    "reverb_predelay", "reverb_locut",     "reverb_hicut",    "mod_rate",        "mod_depth",
    "mod_mix",         "mod_bypass",       "comp_bypass",     "comp_sustain",    "comp_attack",
    "comp_level",      "pitch_bypass",     "pitch_semitones", "pitch_mix",       "phaser_bypass",
    "phaser_rate",     "phaser_depth",     "phaser_feedback", "flanger_bypass",  "flanger_rate",
    "flanger_depth",   "flanger_feedback", "trem_bypass",     "trem_rate",       "trem_depth",
    "boost_bypass",    "boost_amount",     "boost_range",     "dyn_gain",        "wah_bypass",
    "wah_mode",        "wah_sens",         "wah_q",           "wah_pedal",       "amp_mode",
    "amp_vol",         "amp_pan",          "amp2_vol",        "amp2_pan",        "model2_level",
    "amp2_invert",     "amp2_bypass",      "cab_mode",        "cab_vol",         "cab_pan",
    "cab2_vol",        "cab2_pan",         "cab2_invert",     "cab2_align",      "cab_mute",
    "cab2_mute",       "tone2_bass",       "tone2_mid",       "tone2_treble",    "tone2_highcut",
    "amp2_presence",   "amp2_master",      "pedal_zef_level", "pedal_zef_drive", "ts9_level",
    "ts9_bypass",      "ts9_variant",      "ts9_drive",       "ts9_tone",        "pedal_zef_bypass"};

// Payload reading: handlers that read keys take the payload's object and do nothing without one;
// an absent key reads as "", 0 or false.
juce::DynamicObject* payloadObject(const juce::var& payload)
{
    return payload.getDynamicObject();
}

juce::String readText(juce::DynamicObject& object, const char* key)
{
    const auto& value = object.getProperty(key);
    return value.isVoid() || value.isUndefined() ? juce::String() : value.toString();
}

bool readSwitch(juce::DynamicObject& object, const char* key)
{
    return static_cast<bool>(object.getProperty(key));
}

// The file name less its last extension, of a path written with either separator.
juce::String fileStem(const juce::String& path)
{
    const auto name = path.fromLastOccurrenceOf("/", false, false).fromLastOccurrenceOf("\\", false, false);
    return name.containsChar('.') ? name.upToLastOccurrenceOf(".", false, false) : name;
}

void appendText(std::string& out, const juce::String& text)
{
    PageJson::appendQuoted(out, text);
}

void appendBool(std::string& out, bool value)
{
    out += value ? "true" : "false";
}

void appendInt(std::string& out, long long value)
{
    out += std::to_string(value);
}
} // namespace

// The web view: opens only the bridge's page and no other address.
class ZefPluginEditor::PageView final : public juce::WebBrowserComponent
{
public:
    PageView(const Options& options, const PageBridge& pageBridge)
        : juce::WebBrowserComponent(options)
        , bridge(pageBridge)
    {
    }

    bool pageAboutToLoad(const juce::String& newURL) override { return bridge.isPageAddress(newURL); }
    void newWindowAttemptingToLoad(const juce::String&) override {}

private:
    const PageBridge& bridge;
};

const std::array<const char*, ZefPluginEditor::pageEventCount>& ZefPluginEditor::pageEventIds() noexcept
{
    static const auto ids = []
    {
        std::array<const char*, pageEventCount> result{};
        for (std::size_t i = 0; i < result.size(); ++i)
            result[i] = pageEvents()[i].first;
        return result;
    }();
    return ids;
}

const std::array<std::pair<const char*, ZefPluginEditor::Handler>, ZefPluginEditor::pageEventCount>&
ZefPluginEditor::pageEvents() noexcept
{
    // Events without a handler yet belong to the library, online-service and capture pages; they
    // are registered so that the page's calls arrive, and do nothing until those are built.
    static const std::array<std::pair<const char*, Handler>, pageEventCount> events{{
        {"setParameter", &ZefPluginEditor::onSetParameter},
        {"loadModel", &ZefPluginEditor::onLoadModel},
        {"loadModel2", &ZefPluginEditor::onLoadModel2},
        {"clearModel", &ZefPluginEditor::onClearModel},
        {"clearCab", &ZefPluginEditor::onClearCab},
        {"clearModel2", &ZefPluginEditor::onClearModel2},
        {"clearCab2", &ZefPluginEditor::onClearCab2},
        {"profileInfo", &ZefPluginEditor::onProfileInfo},
        {"loadPedalModel", &ZefPluginEditor::onLoadPedalModel},
        {"loadCab", &ZefPluginEditor::onLoadCab},
        {"toggleMaximize", &ZefPluginEditor::onToggleMaximize},
        {"setTunerEnabled", &ZefPluginEditor::onSetTunerEnabled},
        {"getLibrary", nullptr},
        {"searchLibrary", nullptr},
        {"setProfileMeta", nullptr},
        {"setReviewTag", nullptr},
        {"loadAsset", &ZefPluginEditor::onLoadAsset},
        {"toggleFavorite", nullptr},
        {"savePreset", nullptr},
        {"updatePreset", nullptr},
        {"deletePreset", nullptr},
        {"removeProfile", nullptr},
        {"libRemoveItems", nullptr},
        {"exportPreset", nullptr},
        {"exportHardwareZef", nullptr},
        {"renderRig", nullptr},
        {"importPreset", nullptr},
        {"importPack", nullptr},
        {"renamePreset", nullptr},
        {"loadPreset", nullptr},
        {"swapAB", &ZefPluginEditor::onSwapAB},
        {"gateLearn", &ZefPluginEditor::onGateLearn},
        {"setPedalChain", &ZefPluginEditor::onSetPedalChain},
        {"t3kStatus", nullptr},
        {"openUrl", nullptr},
        {"updateCheck", nullptr},
        {"updateSetEnabled", nullptr},
        {"t3kConnect", nullptr},
        {"t3kCancelConnect", nullptr},
        {"t3kDisconnect", nullptr},
        {"t3kSearch", nullptr},
        {"t3kDownload", nullptr},
        {"clearPedalModel", &ZefPluginEditor::onClearPedalModel},
        {"clearClip", &ZefPluginEditor::onClearClip},
        {"outputLearn", &ZefPluginEditor::onOutputLearn},
        {"fetchPedalContent", nullptr},
        {"loadScreamerByGroup", nullptr},
        {"loadPedalByGroup", nullptr},
        {"libFolderOp", nullptr},
        {"libMoveItems", nullptr},
        {"libImportFiles", nullptr},
        {"saveIoSettings", &ZefPluginEditor::onSaveIoSettings},
        {"captureStart", nullptr},
        {"captureGetIo", nullptr},
        {"captureSetIo", nullptr},
        {"captureLiveAB", nullptr},
        {"presetInfo", nullptr},
        {"captureTest", nullptr},
        {"captureCompare", nullptr},
        {"captureExportOnline", nullptr},
        {"captureCancel", nullptr},
        {"captureTrain", nullptr},
        {"cyclePack", nullptr},
    }};
    return events;
}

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
{
    setResizable(true, true);
    setResizeLimits(800, 600, 3840, 2160);
    const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    setSize(initialSizeFor(primary != nullptr ? &primary->userArea : nullptr).getWidth(),
            initialSizeFor(primary != nullptr ? &primary->userArea : nullptr).getHeight());

    for (const auto* id : pushedParameterIds)
    {
        if (auto* parameter = processor.parameterState.apvts.getParameter(id))
            pushedParameters.emplace_back(id, parameter);
    }
    spectrum.reserve(64);

    auto options = buildBrowserOptions();
    bool available = pageViewMode != PageViewMode::unavailable &&
                     juce::WebBrowserComponent::areOptionsSupported(options.view) &&
                     (pageViewMode == PageViewMode::bridgeOnly || webViewRuntimeAvailable());
    if (available)
    {
        bridge = std::make_unique<PageBridge>(
            std::string(BinaryData::webui_html, static_cast<std::size_t>(BinaryData::webui_htmlSize)));
        for (auto& [id, listener] : options.listeners)
            bridge->addEventListener(id, std::move(listener));
        if (!bridge->start())
        {
            bridge.reset();
            available = false;
        }
    }

    if (available)
    {
        if (pageViewMode == PageViewMode::webView)
        {
            browser = std::make_unique<PageView>(options.view, *bridge);
            addAndMakeVisible(*browser);
            browser->setBounds(getLocalBounds());
        }
        writePageFile();
        if (browser != nullptr)
            browser->goToURL(bridge->getPageAddress());
        readCaptureIo();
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
    stopTimer();
    // The main device set-up is given back by the capture routing, which owns the switch; until
    // that exists nothing sets captureRoutingActive.
    captureRoutingActive = false;
    browser.reset();
    bridge.reset();
    if (pageFile != juce::File() && pageFile.existsAsFile())
        pageFile.deleteFile();
    savedMainSetup = {};
    fileChooser.reset();
    missingPanel.reset();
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

    for (const auto& [id, handler] : pageEvents())
    {
        options.listeners.emplace_back(id,
                                       [this, handler = handler](const juce::var& payload)
                                       {
                                           if (handler != nullptr)
                                               (this->*handler)(payload);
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
    return available;
#else
    return true;
#endif
}

juce::File ZefPluginEditor::pageFolder()
{
#if JUCE_LINUX || JUCE_BSD
    // A folder of this user only, not the shared temporary folder.
    juce::File base;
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
    pageFile = pageFolder().getChildFile("webui.html");
    pageFile.replaceWithData(BinaryData::webui_html, static_cast<std::size_t>(BinaryData::webui_htmlSize));
}

void ZefPluginEditor::readCaptureIo()
{
    const auto file = Library::appDataFolder().getChildFile("capture_io.json");
    if (!file.existsAsFile())
        return;
    const auto parsed = juce::JSON::parse(file.loadFileAsString());
    if (auto* object = parsed.getDynamicObject())
    {
        captureIn = static_cast<int>(object->getProperty("in"));
        captureOut = static_cast<int>(object->getProperty("out"));
    }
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
    bridge->evaluate("if (typeof " + name + " === 'function') { " + name + "(" + PageJson::toJson(payload) +
                     "); }");
}

// ---------------------------------------------------------------- timer and state push

void ZefPluginEditor::timerCallback()
{
    // The main routing is restored here once capture work ends; the capture routing comes later.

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
        result->setProperty("targetDb", -3);
        callPageFunction("onOutputLearn", juce::var(result));
    }
    sendBackendState();
}

void ZefPluginEditor::sendBackendState()
{
    if (bridge == nullptr)
        return;
    bridge->evaluate(juce::String(buildBackendState()));
}

void ZefPluginEditor::appendParamValue(std::string& out, const juce::String& id,
                                       const juce::RangedAudioParameter& parameter, bool comma)
{
    appendText(out, id);
    out += ':';
    PageJson::appendFixed(out, parameter.convertFrom0to1(parameter.getValue()), 4);
    if (comma)
        out += ',';
}

void ZefPluginEditor::appendPackState(std::string& out, const char* pathKey, const char* indexKey,
                                      const char* countKey)
{
    const auto& state = processor.parameterState.apvts.state;
    out += "{has:";
    appendBool(out, state.getProperty(pathKey).toString().isNotEmpty());
    out += ",i:";
    appendInt(out, static_cast<int>(state.getProperty(indexKey, 0)));
    out += ",n:";
    appendInt(out, static_cast<int>(state.getProperty(countKey, 1)));
    out += '}';
}

bool ZefPluginEditor::refreshTrainerInstalled()
{
    // The trainer check belongs to the trainer client, which comes with the capture work; until
    // then no trainer counts as installed.
    return false;
}

std::string ZefPluginEditor::buildBackendState()
{
    auto& state = processor.parameterState;
    auto& engine = processor.engine;
    std::string out;
    out.reserve(12000);
    out += "if (typeof onBackendState === 'function') { onBackendState({params:{";
    for (std::size_t i = 0; i < pushedParameters.size(); ++i)
    {
        const auto& [id, parameter] = pushedParameters[i];
        appendParamValue(out, id, *parameter, i + 1 < pushedParameters.size());
    }
    out += "},meters:{input:";
    PageJson::appendFixed(out, engine.inputPeak.load(std::memory_order_relaxed), 2);
    out += ",output:";
    PageJson::appendFixed(out, engine.outputPeak.load(std::memory_order_relaxed), 2);
    out += ",outL:";
    PageJson::appendFixed(out, engine.outputPeakL.load(std::memory_order_relaxed), 3);
    out += ",outR:";
    PageJson::appendFixed(out, engine.outputPeakR.load(std::memory_order_relaxed), 3);
    out += ",clip:";
    appendInt(out, engine.clipLatch.load(std::memory_order_relaxed) ? 1 : 0);
    out += "},mbGr:[";
    for (std::size_t band = 0; band < 4; ++band)
    {
        if (band > 0)
            out += ',';
        PageJson::appendFixed(
            out,
            std::max(engine.multibandA.bandReductionsDb[band].load(std::memory_order_relaxed),
                     engine.multibandB.bandReductionsDb[band].load(std::memory_order_relaxed)),
            1);
    }
    out += "],tuner:{note:";
    appendText(out, engine.tuner.noteName());
    out += ",cents:";
    PageJson::appendFixed(out, engine.tuner.centsOffset(), 2);
    out += "},sr:";
    out += PageJson::plainNumber(processor.getSampleRate());
    out += ",spectrum:[";
    processor.getSpectrum(spectrum);
    for (std::size_t i = 0; i < spectrum.size(); ++i)
    {
        if (i > 0)
            out += ',';
        PageJson::appendFixed(out, spectrum[i], 1);
    }
    out += "],modelName:";
    appendText(out, fileStem(state.getModelPath()));
    out += ",cabName:";
    appendText(out, fileStem(state.getCabPath()));
    out += ",model2Name:";
    appendText(out, fileStem(state.getModel2Path()));
    out += ",cab2Name:";
    appendText(out, fileStem(state.getCab2Path()));
    out += ",dualLatDelta:";
    out += std::to_string(engine.ampLatencyDelta.load(std::memory_order_relaxed));
    out += ",pedalModelName:";
    appendText(out, fileStem(state.getPedalModelPath()));
    out += ",ts9Sweep:";
    appendText(out, state.getTs9SweepGroup());
    out += ",ioSaved:{has:";
    appendBool(out, processor.hasSavedLevels());
    out += ",in:";
    PageJson::appendFixed(out, processor.getSavedInputGain(), 2);
    out += ",out:";
    PageJson::appendFixed(out, processor.getSavedOutputGain(), 2);
    out += "},packs:{amp:";
    appendPackState(out, StateKeys::modelPackPath, StateKeys::modelPackIndex, StateKeys::modelPackCount);
    out += ",pedal:";
    appendPackState(out, StateKeys::pedalModelPackPath, StateKeys::pedalModelPackIndex,
                    StateKeys::pedalModelPackCount);

    if (--trainerCheckCountdown < 1)
    {
        trainerInstalled = refreshTrainerInstalled();
        trainerCheckCountdown = 60;
    }
    // The capture engine and the trainer come with the capture work; until then the capture block
    // reports an idle engine.
    out += "},capture:{installed:";
    appendBool(out, trainerInstalled);
    out += ",recording:false,hasRec:false,training:false,progress:0.0000,peak:0.0000,recPeak:0.0000,sr48:";
    appendBool(out, std::abs(processor.getSampleRate() - 48000.0) <= 1.0);
    out += ",testPhase:0,testPeak:0.0000,testLatMs:0.0,testNoise:0.0,testEsr:0.00000,testClip:false,"
           "liveAB:false,cmpPlaying:false,cmpSrc:\"real\",cmpPos:0.00,cmpLen:0.0},modelType:";
    appendText(out, state.getModelType());
    out += ",presetName:";
    appendText(out, state.getPresetName());
    out += ",presetPath:";
    appendText(out, state.getPresetPath());
    out += ",ampPath:";
    appendText(out, state.getModelPath());
    out += ",cabPath:";
    appendText(out, state.getCabPath());
    out += ",pedalChain:";
    appendText(out, state.getPedalChain());
    out += ",gateLearning:";
    appendBool(out, engine.gate.isLearning());
    out += ",outputLearning:";
    appendBool(out, engine.outputMeasureSamples.load(std::memory_order_relaxed) > 0);
    out += ",dynGainActive:";
    appendBool(out, processor.hasSweep(ZefPluginProcessor::SweepSlot::amp));
    out += ",pedalDynActive:";
    appendBool(out, processor.hasSweep(ZefPluginProcessor::SweepSlot::pedal));
    out += ",ts9DynActive:";
    appendBool(out, processor.hasSweep(ZefPluginProcessor::SweepSlot::drive));
    out += ",abSlot:";
    appendInt(out, state.isBActive() ? 1 : 0);
    out += ",standalone:";
    appendBool(out, processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone);
    out += "}); }";
    return out;
}

void ZefPluginEditor::sendT3KStatus()
{
    // The TONE3000 sign-in and client come with the online services; until then nobody is signed
    // in and no key is configured.
    auto* status = new juce::DynamicObject();
    status->setProperty("authed", false);
    status->setProperty("connecting", false);
    status->setProperty("configured", false);
    callPageFunction("onT3KStatus", juce::var(status));
}

// ---------------------------------------------------------------- rig and parameter events

void ZefPluginEditor::onSetParameter(const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    auto* parameter = processor.parameterState.apvts.getParameter(readText(*object, "id"));
    const auto value = static_cast<float>(object->getProperty("value"));
    // A text such as "nan" converts to a number that no parameter may take.
    if (parameter == nullptr || !std::isfinite(value))
        return;
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

void ZefPluginEditor::openLoadDialog(const juce::String& title, const juce::String& pattern,
                                     LoadTarget target)
{
    // Replacing the chooser closes the one before; its callback then never runs.
    fileChooser = std::make_unique<juce::FileChooser>(title, juce::File(), pattern, true, false, nullptr);
    const juce::Component::SafePointer<ZefPluginEditor> safeThis(this);
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode |
                                 juce::FileBrowserComponent::canSelectFiles,
                             [safeThis, target](const juce::FileChooser& chooser)
                             {
                                 if (safeThis != nullptr)
                                     safeThis->loadPickedFile(chooser.getResult(), target);
                             });
}

void ZefPluginEditor::loadPickedFile(juce::File file, LoadTarget target)
{
    if (!file.existsAsFile())
        return; // cancelled, or a folder
    if (!file.isAChildOf(Library::appDataFolder()))
    {
        file = processor.libraryIndex.importExternalFile(file, target == LoadTarget::cab ? 1 : 0);
        if (file == juce::File())
            return; // the copy failed: nothing refers to a missing file
        if (target == LoadTarget::pedal)
            processor.libraryIndex.setEntryMeta(file.getFullPathName(), {}, "Pedal", {});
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
        processor.loadPedal(path, true);
        break;
    case LoadTarget::cab:
        processor.loadCab(path);
        break;
    }
}

void ZefPluginEditor::onLoadModel(const juce::var&)
{
    openLoadDialog("Select a ZEF model...", "*.zef", LoadTarget::ampA);
}

void ZefPluginEditor::onLoadModel2(const juce::var&)
{
    openLoadDialog("Select a ZEF model for amp B...", "*.zef", LoadTarget::ampB);
}

void ZefPluginEditor::onLoadPedalModel(const juce::var&)
{
    openLoadDialog("Select a ZEF capture for the pedal slot...", "*.zef", LoadTarget::pedal);
}

void ZefPluginEditor::onLoadCab(const juce::var&)
{
    openLoadDialog("Select an IR Cab (.wav)...", "*.wav", LoadTarget::cab);
}

void ZefPluginEditor::onClearModel(const juce::var&)
{
    processor.clearAmp();
}

void ZefPluginEditor::onClearCab(const juce::var&)
{
    processor.clearCab();
}

void ZefPluginEditor::onClearModel2(const juce::var&)
{
    processor.clearAmpB();
}

void ZefPluginEditor::onClearCab2(const juce::var&)
{
    processor.clearCabB();
}

void ZefPluginEditor::onClearPedalModel(const juce::var&)
{
    processor.clearPedal();
}

void ZefPluginEditor::onProfileInfo(const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    const auto path = readText(*object, "path");
    auto* reply = new juce::DynamicObject();
    reply->setProperty("path", path);
    reply->setProperty("gear", ZefPluginProcessor::getGearType(path));
    callPageFunction("onProfileInfo", juce::var(reply));
}

void ZefPluginEditor::onLoadAsset(const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    const auto path = readText(*object, "path");
    const auto type = readText(*object, "type");
    const auto slot = readText(*object, "slot");
    if (type == "amp")
    {
        if (slot == "pedal")
            processor.loadPedal(path, true);
        else if (slot == "b")
            processor.loadAmpB(path);
        else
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
        processor.loadPreset(juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File());
    }
}

void ZefPluginEditor::onToggleMaximize(const juce::var&)
{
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
    if (window->getBounds() == userArea && restoreBounds.getWidth() > 0 && restoreBounds.getHeight() > 0)
    {
        window->setBounds(restoreBounds);
        return;
    }
    restoreBounds = window->getBounds();
    window->setBoundsConstrained(userArea);
}

void ZefPluginEditor::onSetTunerEnabled(const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    processor.engine.tuner.enabled.store(readSwitch(*object, "enabled"), std::memory_order_relaxed);
}

void ZefPluginEditor::onSwapAB(const juce::var&)
{
    processor.swapAB();
}

void ZefPluginEditor::onGateLearn(const juce::var&)
{
    processor.startGateLearn();
}

void ZefPluginEditor::onSetPedalChain(const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    processor.setPedalChainOrder(readText(*object, "chain"));
}

void ZefPluginEditor::onClearClip(const juce::var&)
{
    processor.engine.clipLatch.store(false, std::memory_order_relaxed);
}

void ZefPluginEditor::onOutputLearn(const juce::var&)
{
    processor.startOutputLearn();
}

void ZefPluginEditor::onSaveIoSettings(const juce::var&)
{
    processor.saveIoSettings();
    auto* reply = new juce::DynamicObject();
    reply->setProperty("in", processor.getSavedInputGain());
    reply->setProperty("out", processor.getSavedOutputGain());
    callPageFunction("onIoSaved", juce::var(reply));
}

juce::AudioProcessorEditor* ZefPluginProcessor::createEditor()
{
    return new ZefPluginEditor(*this);
}
