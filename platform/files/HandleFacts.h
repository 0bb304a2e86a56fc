// What an open handle says about its object: its attributes, its file index and how many
// names it has. The checks made on opened files and folders read these all the time.
#pragma once

#include <windows.h>

#include <cstdint>

namespace zov {

struct THandleFacts {
  DWORD Attributes = 0;
  uint64_t FileIndex = 0;  // unique on its volume
  DWORD Links = 0;
  uint64_t Size = 0;
};

// Reads the facts in one query, leaving out the volume's serial number, which Wine looks up
// anew for every query at several times the cost of the rest. Where that query is refused,
// the system's full answer is taken. False when neither can be had.
bool ReadHandleFacts(HANDLE object, THandleFacts& facts);

}  // namespace zov
