// Online-service events: the TONE3000 connection, search and download, links, the update check,
// catalogue pedal downloads, choosing captures by gain group and pack cycling.
#include "editor/events/online_events.h"

#include "editor/events/page_events.h"
#include "editor/plugin_editor.h"
#include "processor/plugin_processor.h"

namespace
{
using PageEvents::payloadObject;
using PageEvents::readText;

// Puts a drive pedal sweep (a factory or user pedal group, "" for the built-in drive) into the drive
// slot and answers with what the slot now holds; an unknown group leaves the slot as it was.
void loadScreamerByGroup(ZefPluginEditor& editor, const juce::var& payload)
{
    auto* object = payloadObject(payload);
    if (object == nullptr)
        return;
    auto& processor = editor.getProcessor();
    const auto group = readText(*object, "group");
    const bool ok = processor.selectDriveSweepGroup(group, ZefPluginProcessor::RememberGroup::yes);
    auto* reply = new juce::DynamicObject();
    reply->setProperty("ok", ok);
    reply->setProperty("group", ok ? group : processor.parameterState.getDriveSweepGroup());
    reply->setProperty("wanted", group);
    editor.callPageFunction("onScreamerSwapped", juce::var(reply));
}

// Registered so that the page's calls arrive; the online services' handlers fill these rows.
constexpr PageEvents::Row rows[]{
    {"t3kStatus", nullptr},
    {"openUrl", nullptr},
    {"updateCheck", nullptr},
    {"updateSetEnabled", nullptr},
    {"t3kConnect", nullptr},
    {"t3kCancelConnect", nullptr},
    {"t3kDisconnect", nullptr},
    {"t3kSearch", nullptr},
    {"t3kDownload", nullptr},
    {"fetchPedalContent", nullptr},
    {"loadScreamerByGroup", loadScreamerByGroup},
    {"loadPedalByGroup", nullptr},
    {"cyclePack", nullptr},
};
} // namespace

std::span<const PageEvents::Row> PageEvents::onlineEvents() noexcept
{
    return rows;
}

void OnlineEvents::sendTone3000Status(ZefPluginEditor& editor)
{
    auto& client = editor.getProcessor().tone3000Client;
    auto& signIn = client.getAuth();
    const bool hasKey = client.hasApiKey();
    auto* status = new juce::DynamicObject();
    status->setProperty("authed", signIn.isSignedIn() || hasKey);
    status->setProperty("connecting", signIn.isConnecting());
    status->setProperty("configured", signIn.hasAppKey() || hasKey);
    editor.callPageFunction("onT3KStatus", juce::var(status));
}
