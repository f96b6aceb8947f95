#pragma once

#include "processor/parameter_layout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// Keys of the rig properties on the root of the state tree (text unless noted).
namespace StateKeys
{
inline constexpr const char* modelPath = "model_path";
inline constexpr const char* model2Path = "model2_path";
inline constexpr const char* pedalModelPath = "pedal_model_path";
inline constexpr const char* cabPath = "cab_path";
inline constexpr const char* cab2Path = "cab2_path";
inline constexpr const char* modelType = "model_type";
inline constexpr const char* driveSweepGroup = "ts9_sweep_group";
inline constexpr const char* presetName = "preset_name";
inline constexpr const char* presetPath = "preset_path";
inline constexpr const char* pedalChain = "pedal_chain";
inline constexpr const char* modelPackPath = "model_pack_path";
inline constexpr const char* modelPackIndex = "model_pack_index"; // int
inline constexpr const char* modelPackCount = "model_pack_count"; // int
inline constexpr const char* pedalModelPackPath = "pedal_model_pack_path";
inline constexpr const char* pedalModelPackIndex = "pedal_model_pack_index"; // int
inline constexpr const char* pedalModelPackCount = "pedal_model_pack_count"; // int
inline constexpr const char* version = "version";                            // int, on saved copies
} // namespace StateKeys

// The processor's parameters and rig properties in one state tree, the saved plug-in state
// with its migrations from older versions, and the A/B compare slots.
//
// Threads: everything here runs on the message thread unless noted; the state tree has no lock
// of its own. The audio thread reads parameter values only through the atomics of getRawValue.
class ParameterState
{
public:
    static constexpr int stateVersion = 3; // written into every saved state
    static constexpr const char* stateType = "ZEF_STATE";

    // Creates the 176 parameters on the processor. Call once, from the processor's constructor
    // (message thread).
    explicit ParameterState(juce::AudioProcessor& processor);
    // Destroys slot B, slot A, then the parameter tree (the order of the members).
    ~ParameterState();

    // Appends the state document (UTF-8 XML text, no terminating zero) to the block. Once A/B has
    // been used, the document also names the edited slot and holds the other slot's state. Message
    // thread or the host's state thread; does not block beyond the framework's state lock.
    void writeState(juce::MemoryBlock& destination);

    // Replaces the state from a saved document and migrates older versions. Returns false, and
    // changes nothing, when the data is not a state document of this plug-in. The A/B slots and the
    // edited slot come from the document; one that holds none clears them and makes A the edited
    // slot. The caller then re-applies the rig (files, pedal order) from the rig properties.
    // Message thread.
    [[nodiscard]] bool readState(const void* data, int sizeInBytes);

    // The A/B compare switch: stores the edited state in its slot and restores the other slot.
    // Returns true when the state tree was replaced by the other slot's; the caller must then
    // re-apply the rig (files, pedal order) from the restored rig properties, so that what is
    // heard matches the state. The first swap restores nothing (B starts as a copy of A).
    // Message thread.
    [[nodiscard]] bool swapAB();

    [[nodiscard]] bool isBActive() const noexcept { return activeIsB; }
    [[nodiscard]] const juce::ValueTree& getSlotA() const noexcept { return slotA; }
    [[nodiscard]] const juce::ValueTree& getSlotB() const noexcept { return slotB; }

    // The atomic real value of the parameter at a table position (zef::parameterIndex), or
    // nullptr for a position outside the table. Resolve once at set-up, then read the atomic
    // on the audio thread.
    [[nodiscard]] std::atomic<float>* getRawValue(int tableIndex) const noexcept;

    // Rig properties. Getters return the default when the property is absent; setters write
    // without undo. Message thread, except getDriveSweepGroup, which prepareToPlay also calls on
    // the thread that prepares the processor.
    [[nodiscard]] juce::String getModelPath() const;
    [[nodiscard]] juce::String getModel2Path() const;
    [[nodiscard]] juce::String getPedalModelPath() const;
    [[nodiscard]] juce::String getCabPath() const;
    [[nodiscard]] juce::String getCab2Path() const;
    [[nodiscard]] juce::String getModelType() const; // "AmpOnly" when absent
    [[nodiscard]] juce::String getDriveSweepGroup() const;
    [[nodiscard]] juce::String getPresetName() const;
    [[nodiscard]] juce::String getPresetPath() const;
    [[nodiscard]] juce::String getPedalChain() const; // "ts9,zef,chorus" when absent

    void setModelPath(const juce::String& path);
    void setModel2Path(const juce::String& path);
    void setPedalModelPath(const juce::String& path);
    void setCabPath(const juce::String& path);
    void setCab2Path(const juce::String& path);
    void setModelType(const juce::String& type);
    void setDriveSweepGroup(const juce::String& group);
    void setPresetName(const juce::String& name);
    void setPresetPath(const juce::String& path);
    void setPedalChain(const juce::String& chain);

    // The parameters and the state tree. Declared before the slots, which are destroyed first.
    juce::AudioProcessorValueTreeState apvts;

private:
    [[nodiscard]] juce::String getText(const char* key, const char* fallback) const;
    void setText(const char* key, const juce::String& value);

    juce::ValueTree slotA;
    juce::ValueTree slotB;
    bool activeIsB = false;
    std::array<std::atomic<float>*, zef::parameterCount> rawValues{};

    JUCE_DECLARE_NON_COPYABLE(ParameterState)
};
