#include "platform/win/ModalLoop.h"

namespace zov {

int RunModalLoop(HWND form, const int& modalResult, int cancelResult) {
  MSG msg;
  while (modalResult == 0) {
    if (!IsWindow(form)) return cancelResult;
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      // The application is closing: hand the quit message on to the outer loop.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return cancelResult;
    }
    if (got == -1) return cancelResult;
    if (!IsDialogMessageW(form, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return modalResult;
}

}  // namespace zov
