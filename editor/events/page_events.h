#pragma once

// The page events: one row per event ID, kept in one file per family (rig_events.cpp,
// library_events.cpp, online_events.cpp, capture_events.cpp), and the order in which the editor
// registers them with the page bridge. Handlers run on the message thread.

#include <juce_core/juce_core.h>

#include <array>
#include <span>

class ZefPluginEditor;

namespace PageEvents
{
// A handler gets the editor (its processor, page calls and dialogs) and the page's payload. A row
// without a handler is received and does nothing: its work belongs to a page still to be built.
using Handler = void (*)(ZefPluginEditor& editor, const juce::var& payload);

struct Row
{
    const char* id;
    Handler handler;
};

// The four families; each ID belongs to exactly one.
[[nodiscard]] std::span<const Row> rigEvents() noexcept;
[[nodiscard]] std::span<const Row> libraryEvents() noexcept;
[[nodiscard]] std::span<const Row> onlineEvents() noexcept;
[[nodiscard]] std::span<const Row> captureEvents() noexcept;

inline constexpr int count = 65;

// Every event ID in the order the editor registers it.
extern const std::array<const char*, count> registrationOrder;

// The registered rows: for each ID of registrationOrder, the row of the family that holds it.
[[nodiscard]] const std::array<Row, count>& table() noexcept;

// Payload reading shared by the handlers: handlers that read keys take the payload's object and do
// nothing without one; an absent key reads as "", 0 or false.
[[nodiscard]] juce::DynamicObject* payloadObject(const juce::var& payload);
[[nodiscard]] juce::String readText(juce::DynamicObject& object, const char* key);
[[nodiscard]] bool readSwitch(juce::DynamicObject& object, const char* key);
} // namespace PageEvents
