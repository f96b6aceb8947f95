// The page bridge: any bytes as a POSTed event batch, and every event it holds dispatched to the
// editor's handler for it, as the bridge does on the message thread. Dialogs are answered at once
// (with an empty file for the ones that open a file); the online services sit on a closed local
// port.
#include "editor/page_bridge.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& editor = fuzz::sharedEditor();
    (void)fuzz::libraryBaseline();
    auto batch = PageBridge::parseEventBatch(std::string(reinterpret_cast<const char*>(data), size));
    if (!batch)
        return 0;
    fuzz::dialogAnswer().reset();
    for (const auto& [id, payload] : batch->events)
        editor.getPageBridge()->dispatchEvent(id, payload);
    fuzz::dispatchPendingMessages();
    fuzz::restoreLibrary();
    return 0;
}
