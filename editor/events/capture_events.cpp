// Capture and training events: the capture channels, recording, the I/O test, live A/B, compare,
// cancel, training, online export and rendering the rig.
#include "capture/trainer_folder.h"
#include "editor/events/page_events.h"
#include "editor/plugin_editor.h"
#include "library/launch_url.h"
#include "library/library_io.h"
#include "library/service_config.h"
#include "processor/plugin_processor.h"
#include "processor/render_job.h"

#include <cmath>

namespace
{
using Capture::CaptureEngine;
using PageEvents::payloadObject;
using PageEvents::readText;

// A number from the page as an integer in [low, high]; clamped as a double first, so a huge or
// non-finite value cannot overflow the conversion.
int boundedInt(const juce::var& value, int low, int high, int fallback)
{
    const auto number = static_cast<double>(value);
    if (!std::isfinite(number))
        return fallback;
    return static_cast<int>(std::clamp(number, static_cast<double>(low), static_cast<double>(high)));
}

void replyStatus(ZefPluginEditor& editor, const juce::String& error)
{
    auto* status = new juce::DynamicObject();
    status->setProperty("ok", error.isEmpty());
    status->setProperty("error", error);
    editor.callPageFunction("onCaptureStatus", juce::var(status));
}

// Stored channels the device no longer has were left on the main routing: the page shows that.
void tellFallback(ZefPluginEditor& editor)
{
    if (editor.getCaptureRouting().takeFallbackNotice())
        editor.sendCaptureIo();
}

// The end of a start on the capture routing: a refused start gives the main routing back, unless
// it was refused for a capture or test that is still using the capture channels.
void finishCaptureStart(ZefPluginEditor& editor, const juce::String& error)
{
    if (error.isNotEmpty() && editor.getProcessor().captureEngine.isIdle())
        editor.restoreMainRouting();
    tellFallback(editor);
    replyStatus(editor, error);
}

// Live A/B ends and the routing goes back to the main channels, unless a recording or test runs on
// the capture channels: switching away and back would restart the device under it, and the start
// is refused anyway.
void endLiveABBeforeAStart(ZefPluginEditor& editor)
{
    const auto& capture = editor.getProcessor().captureEngine;
    if (capture.isIdle() || capture.liveAB.load(std::memory_order_acquire))
        editor.stopLiveAB();
}

// Live A/B ends, the device switches to the capture channels, then `start` runs; a refused start
// (or a device that would not switch) gives the main routing back at once.
template <typename Start> void startWithCaptureRouting(ZefPluginEditor& editor, Start&& start)
{
    endLiveABBeforeAStart(editor);
    auto error = editor.switchToCaptureRouting();
    if (error.isEmpty())
        error = start();
    finishCaptureStart(editor, error);
}

void captureGetIo(ZefPluginEditor& editor, const juce::var&)
{
    editor.sendCaptureIo();
}

void captureSetIo(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    // Channel numbers beyond any interface fall back to the main routing when used.
    editor.getCaptureRouting().setChannels(boundedInt(object->getProperty("in"), -1, 1023, -1),
                                           boundedInt(object->getProperty("out"), -1, 1023, -1));
}

void captureLiveAB(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    const auto action = object != nullptr ? readText(*object, "action") : juce::String("stop");
    if (action == "start")
    {
        const auto error = editor.startLiveAB();
        tellFallback(editor);
        if (error.isNotEmpty())
            replyStatus(editor, error);
        return;
    }
    editor.stopLiveAB();
}

void captureTest(ZefPluginEditor& editor, const juce::var&)
{
    startWithCaptureRouting(editor, [&editor] { return editor.getProcessor().captureEngine.startIoTest(); });
}

void captureCompare(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    auto& capture = editor.getProcessor().captureEngine;
    const auto action = readText(*object, "action");
    if (action == "play")
        (void)capture.comparePlaying.exchange(capture.recordingState() == CaptureEngine::recordingFinished);
    else if (action == "stop")
        (void)capture.comparePlaying.exchange(false);
    else if (action == "seek")
    {
        const auto* recording = capture.recordingBuffer();
        const int length = recording != nullptr ? recording->getNumSamples() : 0;
        if (length < 1)
            return;
        const double seconds = static_cast<float>(Library::jsonDouble(object->getProperty("pos")));
        const double samples = std::isnan(seconds) ? 0.0 : std::trunc(seconds * CaptureEngine::captureRate);
        (void)capture.comparePos.exchange(static_cast<int>(std::clamp(samples, 0.0, length - 1.0)));
    }
    else if (action == "src")
        (void)capture.compareSource.exchange(
            readText(*object, "src") == "model" ? CaptureEngine::compareModel : CaptureEngine::compareReal);
}

// Recording, training, rendering and the online export.

juce::String fileStem(const juce::String& path)
{
    return path.isEmpty() ? juce::String() : juce::File(path).getFileNameWithoutExtension();
}

void captureStart(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    const auto level =
        object != nullptr ? static_cast<float>(Library::jsonDouble(object->getProperty("level"))) : 0.0f;
    // The sweep is read off the message thread: the status follows once the recording is armed.
    endLiveABBeforeAStart(editor);
    auto error = editor.switchToCaptureRouting();
    if (error.isEmpty())
    {
        const juce::Component::SafePointer<ZefPluginEditor> safeEditor(&editor);
        error = editor.getProcessor().startRigCapture(level,
                                                      [safeEditor](const juce::String& armError)
                                                      {
                                                          if (safeEditor != nullptr)
                                                              finishCaptureStart(*safeEditor, armError);
                                                      });
        if (error.isEmpty())
            return;
    }
    finishCaptureStart(editor, error);
}

// Training and render progress reach the page alike, each under its own page function.
auto progressToPage(juce::Component::SafePointer<ZefPluginEditor> safeEditor, const char* function)
{
    return [safeEditor, function](int epoch, int total, double esr)
    {
        if (safeEditor == nullptr)
            return;
        auto* reply = new juce::DynamicObject();
        reply->setProperty("epoch", epoch);
        reply->setProperty("total", total);
        reply->setProperty("esr", esr);
        safeEditor->callPageFunction(function, juce::var(reply));
    };
}

void captureTrain(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    const auto requestedEpochs = Library::jsonDouble(object->getProperty("epochs"));
    const int epochs = !(requestedEpochs >= 1.0) ? 100 : static_cast<int>(std::min(requestedEpochs, 5000.0));
    const auto requestedEsr = Library::jsonDouble(object->getProperty("targetEsr"));
    const double targetEsr = requestedEsr > 0.0 ? std::clamp(requestedEsr, 0.0005, 0.5) : 0.0;

    const juce::Component::SafePointer<ZefPluginEditor> safeEditor(&editor);
    const auto error = editor.getProcessor().trainCapture(
        readText(*object, "name"), readText(*object, "gear"), readText(*object, "tone"), epochs, targetEsr,
        [safeEditor](const juce::StringArray& lines)
        {
            if (safeEditor == nullptr)
                return;
            // A batch in one call: the page appends it at once.
            auto* reply = new juce::DynamicObject();
            reply->setProperty("lines", juce::var(lines));
            safeEditor->callPageFunction("onCaptureLog", juce::var(reply));
        },
        progressToPage(safeEditor, "onCaptureProgress"),
        [safeEditor](const Capture::TrainerClient::Result& result, bool presetSaved)
        {
            if (safeEditor == nullptr)
                return;
            auto* reply = new juce::DynamicObject();
            reply->setProperty("ok", result.ok);
            reply->setProperty("error", result.message);
            reply->setProperty("esr", result.esr);
            reply->setProperty("name", fileStem(result.modelPath));
            if (result.ok)
                reply->setProperty("presetSaved", presetSaved);
            safeEditor->callPageFunction("onCaptureDone", juce::var(reply));
        });
    if (error.isNotEmpty())
    {
        auto* reply = new juce::DynamicObject();
        reply->setProperty("ok", false);
        reply->setProperty("error", error);
        editor.callPageFunction("onCaptureDone", juce::var(reply));
    }
}

void renderDone(ZefPluginEditor& editor, bool ok, const juce::String& message)
{
    auto* reply = new juce::DynamicObject();
    reply->setProperty("ok", ok);
    reply->setProperty("message", message);
    editor.callPageFunction("onRenderDone", juce::var(reply));
}

void renderRig(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    const auto name = object != nullptr ? readText(*object, "name") : juce::String();
    const juce::Component::SafePointer<ZefPluginEditor> safeEditor(&editor);
    const auto error = editor.getProcessor().renderRigToProfile(
        name, 100, {}, progressToPage(safeEditor, "onRenderProgress"),
        [safeEditor](const Capture::TrainerClient::Result& result)
        {
            if (safeEditor != nullptr)
                renderDone(*safeEditor, result.ok, result.ok ? fileStem(result.modelPath) : result.message);
        });
    if (error.isNotEmpty())
        renderDone(editor, false, error);
}

void sendCaptureLog(ZefPluginEditor& editor, const juce::String& line)
{
    auto* reply = new juce::DynamicObject();
    reply->setProperty("line", line);
    editor.callPageFunction("onCaptureLog", juce::var(reply));
}

// The recording as "<name>.wav" and the trainer's capture sweep beside it, for the service's online
// training; once both are written its training page opens.
void exportForOnlineTraining(ZefPluginEditor& editor, const juce::String& name, const juce::File& folder)
{
    // A folder dialog cannot warn of a file that is there already: the player's own file stays, and
    // the recording takes the next free name.
    const auto output = Library::freeChildFile(folder, name + ".wav");
    const auto input = folder.getChildFile("input_v3_0_0.wav");
    if (output == juce::File())
    {
        sendCaptureLog(editor, "ERROR: could not write the export files to " + folder.getFullPathName());
        return;
    }
    const juce::Component::SafePointer<ZefPluginEditor> safeEditor(&editor);
    const auto written = [safeEditor, output, input, folder](bool ok)
    {
        if (safeEditor == nullptr)
            return;
        auto& page = *safeEditor;
        if (!ok)
        {
            sendCaptureLog(page, "ERROR: could not write the export files to " + folder.getFullPathName());
            return;
        }
        // The service's web site, from the address of its API.
        const juce::URL api(Library::ServiceConfig::load().t3kApiUrl);
        auto site = api.getScheme() + "://" + api.getDomain();
        if (api.getPort() > 0)
            site << ":" << api.getPort();
        const auto shownSite =
            api.getDomain().startsWith("www.") ? api.getDomain().substring(4) : api.getDomain();
        sendCaptureLog(page, "Exported for online training:");
        sendCaptureLog(page, "  input:  " + input.getFullPathName());
        sendCaptureLog(page, "  output: " + output.getFullPathName());
        sendCaptureLog(page, "Upload both at " + shownSite +
                                 juce::String::fromUTF8(" \xe2\x80\x94 opening it now\xe2\x80\xa6"));
        Library::launchUrl(site + "/train");
    };
    if (!editor.getProcessor().exportRecording(output, input, written))
        sendCaptureLog(editor, "ERROR: no finished recording to export.");
}

void captureExportOnline(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    auto name = juce::File::createLegalFileName(
        (object != nullptr ? readText(*object, "name") : juce::String()).trim());
    if (name.isEmpty())
        name = "capture";
    if (editor.getProcessor().captureEngine.recordingState() != CaptureEngine::recordingFinished)
    {
        sendCaptureLog(editor, "ERROR: no finished recording to export.");
        return;
    }
    // The recording goes beside a copy of the sweep: under the sweep's name (in any letter case, as
    // Windows reads it) one would overwrite the other.
    if ((name + ".wav").equalsIgnoreCase(Capture::captureInputFile().getFileName()))
    {
        sendCaptureLog(editor, "ERROR: \"" + name +
                                   juce::String::fromUTF8("\" is the name of the trainer's sweep file "
                                                          "\xe2\x80\x94 choose another name."));
        return;
    }
    ZefPluginEditor::FileDialog dialog;
    dialog.title =
        juce::String::fromUTF8("Export capture for online training \xe2\x80\x94 choose a folder...");
    dialog.proposed = juce::File::getSpecialLocation(juce::File::userDesktopDirectory);
    dialog.folders = true;
    const juce::Component::SafePointer<ZefPluginEditor> safeEditor(&editor);
    editor.openFileDialog(dialog,
                          [safeEditor, name](const juce::File& folder)
                          {
                              if (safeEditor != nullptr && folder != juce::File())
                                  exportForOnlineTraining(*safeEditor, name, folder);
                          });
}

void captureCancel(ZefPluginEditor& editor, const juce::var&)
{
    (void)editor.getProcessor().captureEngine.cancel();
    editor.getProcessor().cancelTraining();
}

constexpr PageEvents::Row rows[]{
    {"renderRig", renderRig},           {"captureStart", captureStart},
    {"captureGetIo", captureGetIo},     {"captureSetIo", captureSetIo},
    {"captureLiveAB", captureLiveAB},   {"captureTest", captureTest},
    {"captureCompare", captureCompare}, {"captureExportOnline", captureExportOnline},
    {"captureCancel", captureCancel},   {"captureTrain", captureTrain},
};
} // namespace

std::span<const PageEvents::Row> PageEvents::captureEvents() noexcept
{
    return rows;
}
