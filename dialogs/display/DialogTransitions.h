// The animated change from one wizard page to the next: both dialogs are captured once, and
// the old dialog's window shows frames that fade from one picture to the other or slide the
// new page in, easing in and out. Also the small window routines the display uses around it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "platform/imaging/Imaging.h"

namespace zov {

class TForm;

enum class TTransitionMode { Fade = 0, SlideForward = 1, SlideBack = 2 };

// The easing curve of kind 3: a Kochanek-Bartels segment from 0 to 1 (tension 1.3), clamped to
// 0 ... 1; other kinds run linearly.
float Ease(float x, int easing = 3);

// The duration the display plays: "FXTIME" as a whole number of milliseconds, 1000 when it is
// none.
int TransitionMilliseconds(const std::wstring& fxTime);

// The frame for X (0 to 1) of the change from Old to New into Frame (of Old's size, cleared
// first). Glass margins of a form without composition are painted in the caption colour.
void DrawTransitionFrame(Bitmap32& frame, const Bitmap32& oldImage, const Bitmap32& newImage, float x,
                         TTransitionMode mode);

// The client area of a window as its windows draw it when asked to print themselves
// (PrintWindow), never read from the screen, where another program's window may lie on top.
// Opaque; empty when the window has no client area.
Bitmap32 CaptureClient(HWND window);

// Captures both forms and plays the change in Previous's window for Milliseconds; Area is the
// part of Previous that changes (empty: the client area). Messages are handled between frames,
// so both windows keep painting and answering; input meant for Previous, whose controls are
// hidden while its frames play, is dropped. With Restore, Previous gets its controls and its
// painting back at the end.
void RunTransition(TForm& previous, TForm& next, int milliseconds, bool restore, RECT area, int easing,
                   TTransitionMode mode);

// Called after each frame is on the window (tests look at the frames through it).
std::function<void(HWND window, float progress)>& TransitionFrameObserver();

// The desktop window manager's own animations of a window, off and on again (only where
// composition is on).
void DisableWindowTransitions(HWND window);
void EnableWindowTransitions(HWND window);
// No caption text and icon on a glass dialog, where the visual style lets a program say so.
void HideGlassCaption(TForm& form);

}  // namespace zov
