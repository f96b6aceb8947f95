// The page bridge: any bytes as a POSTed event batch, and every event it holds dispatched to the
// editor's handler for it, as the bridge does on the message thread. Events that open a dialog or
// change the window are left out (they wait for a person).
#include "editor/page_bridge.h"
#include "editor/plugin_editor.h"
#include "fuzz_support.h"

#include <memory>

namespace
{
ZefPluginEditor& editor()
{
    static ZefPluginEditor* instance = []
    {
        ZefPluginEditor::pageViewMode = ZefPluginEditor::PageViewMode::bridgeOnly;
        auto* made = new ZefPluginEditor(fuzz::sharedProcessor());
        made->stopTimer();
        return made;
    }();
    return *instance;
}

bool waitsForAPerson(const juce::String& id)
{
    return id == "loadModel" || id == "loadModel2" || id == "loadPedalModel" || id == "loadCab" ||
           id == "toggleMaximize";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& target = editor();
    auto batch = PageBridge::parseEventBatch(std::string(reinterpret_cast<const char*>(data), size));
    if (!batch)
        return 0;
    for (const auto& [id, payload] : batch->events)
        if (!waitsForAPerson(id))
            target.getPageBridge()->dispatchEvent(id, payload);
    return 0;
}
