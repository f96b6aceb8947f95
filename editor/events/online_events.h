#pragma once

class ZefPluginEditor;

namespace OnlineEvents
{
// Message thread: tells the page the TONE3000 sign-in status (onT3KStatus).
void sendTone3000Status(ZefPluginEditor& editor);
} // namespace OnlineEvents
