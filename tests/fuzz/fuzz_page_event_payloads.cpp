// Each page event's payload handler: the first byte picks the event (in the order the editor
// registers them, so every handler is reached without the fuzzer having to find its name), the
// rest is the payload, parsed as the bridge parses a batch (text that is no JSON arrives as a
// string). Dialogs are answered at once, an open dialog with a file of the payload's bytes; the
// online services sit on a closed local port.
#include "editor/events/page_events.h"
#include "editor/page_bridge.h"
#include "fuzz_support.h"
#include "library/library_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    auto& editor = fuzz::sharedEditor();
    (void)fuzz::libraryBaseline();
    const auto& rows = PageEvents::table();
    const auto& row = rows[data[0] % rows.size()];
    fuzz::dialogAnswer() = juce::MemoryBlock(data + 1, size - 1);
    const auto text = fuzz::dialogAnswer().toString();
    juce::var payload;
    if (!Library::parseJson(text, payload))
        payload = text;
    editor.getPageBridge()->dispatchEvent(row.id, payload);
    fuzz::dispatchPendingMessages();
    fuzz::restoreLibrary();
    return 0;
}
