// The progress protocol: workers write the reserved variables ("ZOVA_thProgressText",
// "ZOVA_thProgress", "ZOVA_thMax", "ZOVA_thMin") and stamp the heartbeat; the dialog on screen
// shows them (controls, taskbar) when its timer or a statement asks.
#pragma once

#include <cstdint>
#include <string>

namespace zov {

// Any thread. Text "$ZOVA$" re-writes the current values (only the heartbeat changes),
// "$IGNORE$" leaves the text; Position -1 leaves position, maximum and minimum.
void ReportThreadProgress(const std::wstring& text, int64_t position, int64_t maximum, int64_t minimum);
// Main thread only. Values are clamped into [minimum, maximum] before a control or the
// taskbar sees them.
void UpdateProgressDialog(const std::wstring& text, bool publishCancel, int64_t position, int64_t maximum,
                          int64_t minimum);
void InitTaskbarList();

}  // namespace zov
