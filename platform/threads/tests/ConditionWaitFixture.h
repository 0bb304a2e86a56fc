// The waits of a test for a state another thread or process brings about. The bound only ends
// a test that would otherwise hang: the whole suite runs in parallel on machines of two cores,
// where a step that takes milliseconds alone can take seconds.
#pragma once

#include <windows.h>

namespace zov::testfixtures {

inline constexpr DWORD kPatienceMs = 60000;

// Checks Done until it holds (true) or PatienceMs have passed (false).
template <class Done>
bool WaitUntil(Done&& done, DWORD patienceMs = kPatienceMs) {
  const ULONGLONG end = GetTickCount64() + patienceMs;
  while (!done()) {
    if (GetTickCount64() >= end) return done();
    Sleep(10);
  }
  return true;
}

// The same for a thread with windows: its posted messages are dispatched between the checks.
template <class Done>
bool PumpUntil(Done&& done, DWORD patienceMs = kPatienceMs) {
  const ULONGLONG end = GetTickCount64() + patienceMs;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (GetTickCount64() >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

}  // namespace zov::testfixtures
