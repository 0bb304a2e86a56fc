// The glass and Windows-version tests the dialog engine shares, over the system facts of the
// form layer (so tests can put in composition, visual styles and older Windows versions).
#pragma once

namespace zov {

class TForm;

// False before Windows 6 or when the form's glass frame is off; otherwise, without the style
// test, whether desktop composition is on, and with it whether visual styles are on.
bool IsGlassActive(const TForm& form, bool withStyle);
bool IsPreVistaWindows();     // major version below 6
bool IsWindows7OrLater();     // above 6.0
bool IsWindows8OrLater();     // 6.2 and above (the Start screen's pin options)
bool IsWindows52OrLater();    // above 5.1 (double-buffered list views)

}  // namespace zov
