// The pictures of the service form, drawn by the program at start: the feature menu's images,
// the taskbar overlay icon, the thumbnail button's image and the About item's bitmap.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/imaging/Imaging.h"

namespace zov {

// The feature menu's images, 32 by 16 each, by their index in the menu's image list: 0 a
// selected feature (a drive and the menu's arrow), 1 one not selected (a cross and the arrow),
// 2 unavailable (a cross), 3 unavailable with its subfeatures (a cross over two drives),
// 4 installed on the local hard drive (a drive), 5 with its subfeatures (two drives). Opaque
// on Background: not every system blends a menu item's bitmap by its alpha.
inline constexpr int kFeatureMenuImageWidth = 32;
inline constexpr int kFeatureMenuImageHeight = 16;
std::vector<Bitmap32> DrawFeatureMenuImages(COLORREF background);

// The taskbar overlay icon, 32 by 32: a blue disc with an arrow down into the tray.
inline constexpr int kOverlayImageSide = 32;
Bitmap32 DrawOverlayImage();

// The thumbnail button's image, 24 by 24: a blue disc with the letter i.
inline constexpr int kThumbnailImageSide = 24;
Bitmap32 DrawThumbnailImage();

// The About item's bitmap for the system menu, Side by Side, opaque on Background.
Bitmap32 DrawAboutImage(int side, COLORREF background);

}  // namespace zov
