// What a plug-in library exports and what the engine hands it: the two entry points looked up
// by name, the progress callback it may call from the worker thread, and the layout of their
// arguments. The layouts are fixed for the 32-bit engine (stdcall, six 4-byte arguments) and
// for 64-bit builds (the same arguments in 8-byte slots); the checks below hold both.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace zov {

inline constexpr char RunTimeExecuteWName[] = "RunTimeExecuteW";
inline constexpr char RunTimeExecuteName[] = "RunTimeExecute";

// The cell whose address the library gets; the engine never reads it.
using TPluginReservedCell = int32_t;

// Position (percent) and text; the answer is a 32-bit boolean, 0 asks the library to stop.
using TPluginProgressW = int32_t(__stdcall*)(int32_t position, const wchar_t* text);
using TPluginProgressA = int32_t(__stdcall*)(int32_t position, const char* text);

// Owner window, variables text, parameter text, progress callback, reserved cell, answer
// buffer (null on the first call). The result is the answer's length (characters for the
// wide entry, bytes for the ANSI one), -1 for a failure.
using TRunTimeExecuteW = int32_t(__stdcall*)(int32_t owner, const wchar_t* variables, const wchar_t* parameter,
                                             TPluginProgressW progress, TPluginReservedCell* reservedCell,
                                             wchar_t* answer);
using TRunTimeExecuteA = int32_t(__stdcall*)(int32_t owner, const char* variables, const char* parameter,
                                             TPluginProgressA progress, TPluginReservedCell* reservedCell,
                                             char* answer);

// The arguments of one entry call in their order, as the argument area of the call lays them
// out (the library pops 24 bytes in the 32-bit build).
template <class Char, class Progress>
struct TRunTimeExecuteArguments {
  int32_t Owner;
  const Char* Variables;
  const Char* Parameter;
  Progress ProgressCallback;
  TPluginReservedCell* ReservedCell;
  Char* Answer;
};
using TRunTimeExecuteWArguments = TRunTimeExecuteArguments<wchar_t, TPluginProgressW>;
using TRunTimeExecuteAArguments = TRunTimeExecuteArguments<char, TPluginProgressA>;

// The progress callback's arguments.
template <class Char>
struct TPluginProgressArguments {
  int32_t Position;
  const Char* Text;
};

static_assert(sizeof(TPluginReservedCell) == 4);
static_assert(sizeof(wchar_t) == 2);
#if defined(__x86_64__)
inline constexpr size_t kPluginSlot = 8;
#elif defined(__i386__)
inline constexpr size_t kPluginSlot = 4;
#endif
template <class Arguments>
constexpr bool HasPluginEntryLayout() {
  return sizeof(Arguments) == 6 * kPluginSlot && offsetof(Arguments, Owner) == 0 &&
         offsetof(Arguments, Variables) == 1 * kPluginSlot && offsetof(Arguments, Parameter) == 2 * kPluginSlot &&
         offsetof(Arguments, ProgressCallback) == 3 * kPluginSlot &&
         offsetof(Arguments, ReservedCell) == 4 * kPluginSlot && offsetof(Arguments, Answer) == 5 * kPluginSlot;
}
static_assert(HasPluginEntryLayout<TRunTimeExecuteWArguments>());
static_assert(HasPluginEntryLayout<TRunTimeExecuteAArguments>());
static_assert(sizeof(TPluginProgressArguments<wchar_t>) == 2 * kPluginSlot &&
              offsetof(TPluginProgressArguments<wchar_t>, Text) == kPluginSlot);
static_assert(sizeof(TPluginProgressArguments<char>) == 2 * kPluginSlot &&
              offsetof(TPluginProgressArguments<char>, Text) == kPluginSlot);

// Calls an entry with its arguments in that order.
template <class Entry, class Arguments>
int32_t CallPluginEntry(Entry entry, const Arguments& a) {
  return entry(a.Owner, a.Variables, a.Parameter, a.ProgressCallback, a.ReservedCell, a.Answer);
}

}  // namespace zov
