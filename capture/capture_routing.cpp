#include "capture/capture_routing.h"

#include "library/library_folders.h"
#include "library/library_io.h"

#include <map>

namespace Capture
{
namespace
{
struct LedgerEntry
{
    bool switched = false;
    int changes = 0;
};

// Message thread: what the routing has done to each device manager.
std::map<const juce::AudioDeviceManager*, LedgerEntry>& ledger()
{
    static std::map<const juce::AudioDeviceManager*, LedgerEntry> entries;
    return entries;
}

int firstActive(const juce::BigInteger& channels)
{
    return channels.findNextSetBit(0);
}

juce::var namesOf(const juce::StringArray& names)
{
    juce::Array<juce::var> list;
    for (const auto& name : names)
        list.add(name);
    return list;
}

// `setup` on the device, rate and buffer of `from`, keeping its own channels.
void moveToDeviceOf(juce::AudioDeviceManager::AudioDeviceSetup& setup,
                    const juce::AudioDeviceManager::AudioDeviceSetup& from)
{
    setup.outputDeviceName = from.outputDeviceName;
    setup.inputDeviceName = from.inputDeviceName;
    setup.sampleRate = from.sampleRate;
    setup.bufferSize = from.bufferSize;
}
} // namespace

CaptureRouting::CaptureRouting(juce::AudioDeviceManager* deviceManager, CaptureEngine& engine)
    : devices(deviceManager)
    , captureEngine(engine)
{
}

CaptureRouting::~CaptureRouting()
{
    // Live A/B needs both channel pairs; it ends with the routing that opened them.
    if (captureRoutingActive && captureEngine.liveAB.load(std::memory_order_acquire))
        stopLiveAB();
    restoreMainRouting();
}

juce::File CaptureRouting::settingsFile()
{
    return Library::appDataFolder().getChildFile("capture_io.json");
}

void CaptureRouting::loadChannels()
{
    const auto parsed = Library::readJsonFile(settingsFile());
    if (auto* object = parsed.getDynamicObject())
    {
        captureIn = Library::jsonInt(object->getProperty("in"));
        captureOut = Library::jsonInt(object->getProperty("out"));
    }
}

void CaptureRouting::setChannels(int in, int out)
{
    captureIn = in;
    captureOut = out;
    (void)saveChannels();
}

bool CaptureRouting::saveChannels() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty("in", captureIn);
    object->setProperty("out", captureOut);
    const auto file = settingsFile();
    (void)file.getParentDirectory().createDirectory();
    return Library::writeJsonFile(file, juce::var(object));
}

bool CaptureRouting::hasDevice() const
{
    return devices != nullptr && devices->getCurrentAudioDevice() != nullptr;
}

int CaptureRouting::effectiveCaptureIn() const
{
    if (captureIn < 0 || !hasDevice())
        return captureIn < 0 ? -1 : captureIn;
    return captureIn < devices->getCurrentAudioDevice()->getInputChannelNames().size() ? captureIn : -1;
}

int CaptureRouting::effectiveCaptureOut() const
{
    if (captureOut < 0 || !hasDevice())
        return captureOut < 0 ? -1 : captureOut;
    return captureOut < devices->getCurrentAudioDevice()->getOutputChannelNames().size() ? captureOut : -1;
}

// The channels the device has open are named outright: a set-up on the default channels would be
// worked out again from the channel counts that the capture set-up left in the manager, and a stereo
// output would come back as one channel.
void CaptureRouting::saveMainSetup()
{
    savedMainSetup = devices->getAudioDeviceSetup();
    auto* device = devices->getCurrentAudioDevice();
    savedMainSetup.useDefaultInputChannels = false;
    savedMainSetup.useDefaultOutputChannels = false;
    savedMainSetup.inputChannels = device->getActiveInputChannels();
    savedMainSetup.outputChannels = device->getActiveOutputChannels();
    choiceAtSwitch = devices->createStateXml();
}

// The routing's own set-ups are not the player's choice; only he changes what the manager
// remembers as such.
bool CaptureRouting::playerChoseWhileSwitched() const
{
    const auto choice = devices->createStateXml();
    if (choice == nullptr || choiceAtSwitch == nullptr)
        return choice != choiceAtSwitch;
    return !choice->isEquivalentTo(choiceAtSwitch.get(), false);
}

juce::String CaptureRouting::apply(const juce::AudioDeviceManager::AudioDeviceSetup& setup,
                                   bool asPlayersChoice)
{
    if (!asPlayersChoice)
        ++ledger()[devices].changes;
    return devices->setAudioDeviceSetup(setup, asPlayersChoice);
}

void CaptureRouting::markSwitched(bool switched)
{
    captureRoutingActive = switched;
    ledger()[devices].switched = switched;
}

juce::String CaptureRouting::switchToCaptureRouting()
{
    if (captureRoutingActive || !hasDevice())
        return {};
    const int in = effectiveCaptureIn();
    const int out = effectiveCaptureOut();
    if ((captureIn >= 0 && in < 0) || (captureOut >= 0 && out < 0))
        fellBack = true;
    if (in < 0 && out < 0)
        return {};

    saveMainSetup();
    auto setup = savedMainSetup;
    if (in >= 0)
    {
        setup.useDefaultInputChannels = false;
        setup.inputChannels.clear();
        setup.inputChannels.setBit(in);
    }
    if (out >= 0)
    {
        setup.useDefaultOutputChannels = false;
        setup.outputChannels.clear();
        setup.outputChannels.setBit(out);
    }
    const auto error = apply(setup);
    markSwitched(true);
    if (error.isEmpty() && hasDevice())
        return {};

    // The capture must not start on a device that did not take the capture channels.
    restoreMainRouting();
    return "Could not open the capture channels" + (error.isNotEmpty() ? ": " + error : juce::String());
}

void CaptureRouting::restoreMainRouting()
{
    if (!captureRoutingActive)
        return;
    markSwitched(false);
    if (devices == nullptr)
        return;

    const auto running = devices->getAudioDeviceSetup();
    const bool wasRunning = hasDevice();
    // A device, rate or buffer the player chose meanwhile stays, on the main channels. The manager
    // remembered that choice with the capture channels, so it is chosen again with the main ones;
    // otherwise the capture channels would be saved as his set-up.
    const bool playerChose = playerChoseWhileSwitched();
    if (playerChose && wasRunning)
        moveToDeviceOf(savedMainSetup, running);
    const auto error = apply(savedMainSetup, playerChose);
    if (!wasRunning || (error.isEmpty() && hasDevice()))
        return;

    // The saved device is gone and the framework went on with another: that one keeps playing.
    auto fallback = savedMainSetup;
    moveToDeviceOf(fallback, running);
    (void)apply(fallback, playerChose);
}

juce::String CaptureRouting::startLiveAB()
{
    if (!hasDevice())
        return "Live A/B only works in the standalone app";
    const int in = effectiveCaptureIn();
    const int out = effectiveCaptureOut();
    if ((captureIn >= 0 && in < 0) || (captureOut >= 0 && out < 0))
        fellBack = true;
    if (in < 0 || out < 0)
        return "Set dedicated CAPTURE I/O channels first (not MAIN)";
    if (captureRoutingActive)
        return "Capture routing is already in use";

    saveMainSetup();
    auto* device = devices->getCurrentAudioDevice();
    const int mainIn = firstActive(device->getActiveInputChannels());
    const int mainOut = firstActive(device->getActiveOutputChannels());
    if (mainIn < 0 || mainOut < 0)
        return "The main routing has no active input/output";
    if (mainIn == in || mainOut == out)
        return "Capture I/O must differ from the main I/O for live A/B";

    auto setup = savedMainSetup;
    setup.useDefaultInputChannels = false;
    setup.useDefaultOutputChannels = false;
    setup.inputChannels.clear();
    setup.inputChannels.setBit(mainIn);
    setup.inputChannels.setBit(in);
    setup.outputChannels.clear();
    setup.outputChannels.setBit(mainOut);
    setup.outputChannels.setBit(out);
    const auto error = apply(setup);
    markSwitched(true);
    if (error.isNotEmpty() || !hasDevice())
    {
        restoreMainRouting();
        return "Could not open the capture channels" + (error.isNotEmpty() ? ": " + error : juce::String());
    }

    const auto opened = devices->getAudioDeviceSetup();
    live = {opened.inputDeviceName, opened.outputDeviceName, mainIn, in, mainOut, out};
    auto refusal = armLiveAB();
    if (refusal.isNotEmpty())
        restoreMainRouting();
    return refusal;
}

juce::String CaptureRouting::armLiveAB()
{
    // The two channels of each direction reach the processor in ascending order.
    const int capacity = std::max(2 * devices->getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 4096);
    return captureEngine.startLiveAB(
        live.mainIn > live.captureIn ? 1 : 0, live.mainIn < live.captureIn ? 1 : 0,
        live.mainOut < live.captureOut ? 1 : 0, live.mainOut > live.captureOut ? 1 : 0, capacity);
}

void CaptureRouting::stopLiveAB()
{
    captureEngine.liveAB.store(false, std::memory_order_release);
    restoreMainRouting();
}

bool CaptureRouting::liveChannelsHold() const
{
    if (!hasDevice())
        return false;
    juce::BigInteger ins;
    ins.setBit(live.mainIn);
    ins.setBit(live.captureIn);
    juce::BigInteger outs;
    outs.setBit(live.mainOut);
    outs.setBit(live.captureOut);
    const auto setup = devices->getAudioDeviceSetup();
    auto* device = devices->getCurrentAudioDevice();
    return setup.inputDeviceName == live.inputDevice && setup.outputDeviceName == live.outputDevice &&
           device->getActiveInputChannels() == ins && device->getActiveOutputChannels() == outs;
}

void CaptureRouting::followDeviceRestart()
{
    if (!captureRoutingActive || !captureEngine.liveNeedsRestart())
        return;
    // A rate or block size the player picks keeps live A/B going; other channels or another device
    // would send the guitar to the monitor or the amplifier's return back into the amplifier.
    if (liveChannelsHold() && armLiveAB().isEmpty())
        return;
    stopLiveAB();
}

void CaptureRouting::restoreWhenIdle()
{
    if (captureRoutingActive && captureEngine.isIdle())
        restoreMainRouting();
}

juce::var CaptureRouting::ioState() const
{
    auto* state = new juce::DynamicObject();
    const bool standalone = hasDevice();
    state->setProperty("standalone", standalone);
    if (standalone)
    {
        auto* device = devices->getCurrentAudioDevice();
        state->setProperty("ins", namesOf(device->getInputChannelNames()));
        state->setProperty("outs", namesOf(device->getOutputChannelNames()));
        state->setProperty("mainIn", firstActive(device->getActiveInputChannels()));
        state->setProperty("mainOut", firstActive(device->getActiveOutputChannels()));
    }
    state->setProperty("in", effectiveCaptureIn());
    state->setProperty("out", effectiveCaptureOut());
    return juce::var(state);
}

bool CaptureRouting::isSwitched(const juce::AudioDeviceManager& manager)
{
    const auto found = ledger().find(&manager);
    return found != ledger().end() && found->second.switched;
}

int CaptureRouting::changesMade(const juce::AudioDeviceManager& manager)
{
    const auto found = ledger().find(&manager);
    return found != ledger().end() ? found->second.changes : 0;
}
} // namespace Capture
