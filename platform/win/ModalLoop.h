// The message loop of a modal form of our own: runs until the form's handlers set its modal
// result, routing keys through the dialog manager (Tab, default and cancel buttons).
#pragma once

#include <windows.h>

namespace zov {

// Returns ModalResult once a handler made it non-zero; CancelResult when the form's window is
// gone, the queue fails, or a quit message arrives (which is posted again for the outer loop).
int RunModalLoop(HWND form, const int& modalResult, int cancelResult);

}  // namespace zov
