// The structural check a picture passes before the system's decoder sees it: the decoders
// trust lengths and sizes inside the file, so every one of them is checked against the data
// and against the size limits first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zov {

// Pictures larger than this are refused before any pixel memory is taken: a few bytes of a
// header can declare gigabytes.
inline constexpr uint32_t kMaxPictureSide = 32768;
inline constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 25;

// True when the PNG, JPEG, BMP, ICO/CUR or GIF file in Data is whole: its signature, every
// length, offset and table inside the data, its sizes within the limits above (PNG chunks
// also by their CRC). False for anything else, including formats no check is written for.
bool CheckImageStructure(const uint8_t* data, size_t size);

}  // namespace zov
