#pragma once

#include "capture/capture_engine.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace Capture
{
// The audio interface's wiring for a re-amp capture: the player may name one dedicated capture
// input channel (the return from the amplifier) and one capture output channel (the send to it).
// While a recording, an I/O test or live A/B runs, the device is switched to those channels; the
// set-up it had before is given back afterwards. The choice lives in "capture_io.json".
//
// Only the standalone program has a device manager; the plug-in passes none, and then the switch
// does nothing and live A/B is refused. Message thread only.
class CaptureRouting
{
public:
    // `deviceManager` may be null (the plug-in); both must outlive this object.
    CaptureRouting(juce::AudioDeviceManager* deviceManager, CaptureEngine& engine);
    // Gives the main set-up back when the device is still switched.
    ~CaptureRouting();
    CaptureRouting(const CaptureRouting&) = delete;
    CaptureRouting& operator=(const CaptureRouting&) = delete;

    // root/"capture_io.json".
    [[nodiscard]] static juce::File settingsFile();
    // Reads the stored channels; a missing or unreadable file leaves both on MAIN (-1).
    void loadChannels();
    // Stores the channels and writes the file; a switched device is not re-routed.
    void setChannels(int in, int out);
    bool saveChannels() const;

    // The stored channel numbers (-1 = MAIN).
    [[nodiscard]] int getCaptureIn() const noexcept { return captureIn; }
    [[nodiscard]] int getCaptureOut() const noexcept { return captureOut; }
    // The channels used: a stored channel the open device does not have falls back to MAIN.
    [[nodiscard]] int effectiveCaptureIn() const;
    [[nodiscard]] int effectiveCaptureOut() const;

    // Switches the device to the capture channels. Returns "" when switched or when there is nothing
    // to switch; when the device refuses the capture channels, the main set-up is applied again and
    // the error text returned.
    [[nodiscard]] juce::String switchToCaptureRouting();
    // Back to the saved set-up, when switched.
    void restoreMainRouting();
    // Opens the main and capture channels together and starts live A/B; returns "" or the error.
    [[nodiscard]] juce::String startLiveAB();
    // Stops live A/B and gives the main set-up back.
    void stopLiveAB();
    // The timer's check while live A/B runs: after the device restarted, live A/B goes on (set up for
    // the new block size) only when the same device has exactly the channels it opened; otherwise it
    // stops and the main set-up returns.
    void followDeviceRestart();
    // The timer's check: back to the main set-up once the capture engine is idle.
    void restoreWhenIdle();

    [[nodiscard]] bool isActive() const noexcept { return captureRoutingActive; }
    // A standalone device is open.
    [[nodiscard]] bool hasDevice() const;
    // Since the last call: whether a stored channel had to fall back to MAIN.
    [[nodiscard]] bool takeFallbackNotice() noexcept { return std::exchange(fellBack, false); }
    // The "onCaptureIo" payload: standalone, and with a device ins, outs, mainIn, mainOut; in, out.
    [[nodiscard]] juce::var ioState() const;

    // For the standalone window, which saves the player's device changes: whether the routing holds
    // this manager switched, and how many set-ups the routing has applied to it so far. A restore that
    // brings back a device, rate or buffer the player chose while switched is not counted: it is his.
    [[nodiscard]] static bool isSwitched(const juce::AudioDeviceManager& manager);
    [[nodiscard]] static int changesMade(const juce::AudioDeviceManager& manager);

private:
    void saveMainSetup();
    [[nodiscard]] bool playerChoseWhileSwitched() const;
    juce::String apply(const juce::AudioDeviceManager::AudioDeviceSetup& setup, bool asPlayersChoice = false);
    void markSwitched(bool switched);
    // Starts the engine's live A/B on the channels in `live`, for the device's current block size.
    [[nodiscard]] juce::String armLiveAB();
    [[nodiscard]] bool liveChannelsHold() const;

    juce::AudioDeviceManager* devices;
    CaptureEngine& captureEngine;
    int captureIn = -1;
    int captureOut = -1;
    bool captureRoutingActive = false;
    bool fellBack = false;
    juce::AudioDeviceManager::AudioDeviceSetup savedMainSetup;
    // What live A/B opened: the device and the main and capture channel of each direction.
    struct LiveChannels
    {
        juce::String inputDevice, outputDevice;
        int mainIn = -1, captureIn = -1, mainOut = -1, captureOut = -1;
    };
    LiveChannels live;
    // The set-up the manager remembered as the player's choice when the switch began.
    std::unique_ptr<juce::XmlElement> choiceAtSwitch;
};
} // namespace Capture
