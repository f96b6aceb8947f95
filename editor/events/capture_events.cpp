// Capture and training events: the capture channels, recording, the I/O test, live A/B, compare,
// cancel, training, online export and rendering the rig.
#include "editor/events/page_events.h"

namespace
{
// Registered so that the page's calls arrive; the capture page's handlers fill these rows.
constexpr PageEvents::Row rows[]{
    {"renderRig", nullptr},      {"captureStart", nullptr},        {"captureGetIo", nullptr},
    {"captureSetIo", nullptr},   {"captureLiveAB", nullptr},       {"captureTest", nullptr},
    {"captureCompare", nullptr}, {"captureExportOnline", nullptr}, {"captureCancel", nullptr},
    {"captureTrain", nullptr},
};
} // namespace

std::span<const PageEvents::Row> PageEvents::captureEvents() noexcept
{
    return rows;
}
