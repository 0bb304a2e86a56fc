// Owners of Windows handles, keys, modules, allocations, locks and saved device-context states. Every resource the
// engine takes from Windows is held by one of these, so that no error path leaks it.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <unknwn.h>

#include <string>
#include <utility>

#include "platform/win/SystemLibraries.h"

namespace zov {

// Sole owner of one resource. Traits supply the empty value, the test for a value worth closing
// and the closing call. Moving leaves the source empty, so a resource is closed by one owner only.
template <class T, class Traits>
class UniqueResource {
 public:
  UniqueResource() noexcept = default;
  explicit UniqueResource(T value) noexcept : value_(value) {}
  ~UniqueResource() { reset(); }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  T get() const noexcept { return value_; }
  // Closes what is held before giving out the address, so the call that fills it cannot overwrite
  // an owned value.
  T* put() noexcept {
    reset();
    return &value_;
  }
  // The caller takes over the duty to close the value.
  T release() noexcept { return std::exchange(value_, Traits::Invalid()); }
  // The old value is closed before the new one is stored, so the value already held must not be
  // passed in.
  void reset(T value = Traits::Invalid()) noexcept {
    if (Traits::Valid(value_)) Traits::Close(value_);
    value_ = value;
  }
  explicit operator bool() const noexcept { return Traits::Valid(value_); }

 private:
  T value_ = Traits::Invalid();
};

struct HandleTraits {
  static HANDLE Invalid() noexcept { return nullptr; }
  // Both forms count as empty because Windows reports failure in both: CreateEventW with null,
  // CreateFileW with INVALID_HANDLE_VALUE.
  static bool Valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) noexcept { CloseHandle(h); }
};
// Search handles need FindClose, not CloseHandle, and FindFirstFileW fails with
// INVALID_HANDLE_VALUE, hence the different empty value.
struct FindTraits {
  static HANDLE Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static bool Valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) noexcept { FindClose(h); }
};
struct RegKeyTraits {
  static HKEY Invalid() noexcept { return nullptr; }
  static bool Valid(HKEY k) noexcept { return k != nullptr; }
  static void Close(HKEY k) noexcept { RegCloseKey(k); }
};
// FreeLibrary gives back one reference, so a module from GetModuleHandleW, which adds none, does
// not belong in this owner.
struct ModuleTraits {
  static HMODULE Invalid() noexcept { return nullptr; }
  static bool Valid(HMODULE m) noexcept { return m != nullptr; }
  static void Close(HMODULE m) noexcept { FreeLibrary(m); }
};
// For memory the system allocates for its caller, such as the argument array of
// CommandLineToArgvW.
struct LocalTraits {
  static HLOCAL Invalid() noexcept { return nullptr; }
  static bool Valid(HLOCAL p) noexcept { return p != nullptr; }
  static void Close(HLOCAL p) noexcept { LocalFree(p); }
};
// DeleteObject fails for a pen, brush, font or bitmap still selected into a device context, so it
// must be deselected first.
struct GdiTraits {
  static HGDIOBJ Invalid() noexcept { return nullptr; }
  static bool Valid(HGDIOBJ o) noexcept { return o != nullptr; }
  static void Close(HGDIOBJ o) noexcept { DeleteObject(o); }
};
// DestroyWindow works only on the thread that created the window, so the owner must be reset or
// destroyed there.
struct WindowTraits {
  static HWND Invalid() noexcept { return nullptr; }
  static bool Valid(HWND w) noexcept { return w != nullptr; }
  static void Close(HWND w) noexcept { DestroyWindow(w); }
};

// UnmapViewOfFile needs the base address that the mapping call returned, not a pointer moved into
// the view.
struct ViewTraits {
  static const void* Invalid() noexcept { return nullptr; }
  static bool Valid(const void* v) noexcept { return v != nullptr; }
  static void Close(const void* v) noexcept { UnmapViewOfFile(v); }
};

using UniqueHandle = UniqueResource<HANDLE, HandleTraits>;
using UniqueFindHandle = UniqueResource<HANDLE, FindTraits>;
using UniqueRegKey = UniqueResource<HKEY, RegKeyTraits>;
using UniqueModule = UniqueResource<HMODULE, ModuleTraits>;
using UniqueLocal = UniqueResource<HLOCAL, LocalTraits>;
using UniqueGdiObject = UniqueResource<HGDIOBJ, GdiTraits>;
using UniqueWindow = UniqueResource<HWND, WindowTraits>;
using UniqueView = UniqueResource<const void*, ViewTraits>;

// A critical section and its scoped lock.
class CriticalSection {
 public:
  CriticalSection() noexcept { InitializeCriticalSection(&cs_); }
  ~CriticalSection() { DeleteCriticalSection(&cs_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter() noexcept { EnterCriticalSection(&cs_); }
  // Does not block; after true the caller owes a Leave, after false it does not.
  bool TryEnter() noexcept { return TryEnterCriticalSection(&cs_) != FALSE; }
  void Leave() noexcept { LeaveCriticalSection(&cs_); }

 private:
  CRITICAL_SECTION cs_;
};

class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection& cs) noexcept : cs_(cs) { cs_.Enter(); }
  ~CriticalSectionLock() { cs_.Leave(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  // Held by reference: the section must outlive the lock.
  CriticalSection& cs_;
};

// Restores a device context's objects and clipping on every path out of a painter.
class SavedDc {
 public:
  explicit SavedDc(HDC dc) noexcept : dc_(dc), saved_(SaveDC(dc)) {}
  // Restoring also puts back the objects selected before. Declare this after the owners of GDI
  // objects used for painting, so that it runs first and they are deselected when deleted.
  ~SavedDc() { RestoreDC(dc_, saved_); }
  SavedDc(const SavedDc&) = delete;
  SavedDc& operator=(const SavedDc&) = delete;

 private:
  HDC dc_;
  int saved_;
};

// A COM interface pointer.
template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  // By default takes over a reference the caller already owns; addRef is for a borrowed pointer,
  // whose owner keeps its own reference.
  explicit ComPtr(T* p, bool addRef = false) noexcept : p_(p) {
    if (p_ && addRef) p_->AddRef();
  }
  ComPtr(const ComPtr& o) noexcept : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~ComPtr() { reset(); }
  // Taking the argument by value serves copy and move alike: the old pointer leaves in o and is
  // released with it, and self-assignment is harmless.
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T** put() noexcept {
    reset();
    return &p_;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
  void reset() noexcept {
    // The member is emptied before Release, so code that Release sets off finds no stale pointer
    // here.
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  template <class U>
  HRESULT As(ComPtr<U>& out) const noexcept {
    // On an empty pointer out keeps what it held; otherwise it is released before the query.
    return p_ ? p_->QueryInterface(__uuidof(U), out.put_void()) : E_POINTER;
  }

 private:
  T* p_ = nullptr;
};

// COM on this thread for the life of the object.
class ComInit {
 public:
  explicit ComInit(DWORD model = COINIT_APARTMENTTHREADED) noexcept : hr_(CoInitializeEx(nullptr, model)) {}
  ~ComInit() {
    // S_FALSE, COM already initialised on this thread, is a success too and must be balanced.
    // RPC_E_CHANGED_MODE is a failure and owes nothing.
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComInit(const ComInit&) = delete;
  ComInit& operator=(const ComInit&) = delete;
  bool ok() const noexcept { return SUCCEEDED(hr_); }

 private:
  HRESULT hr_;
};

// OLE on this thread for the life of the object (the shell's dialogs and drag-and-drop
// want it rather than plain COM).
class OleInit {
 public:
  // OleInitialize always asks for a single-threaded apartment, so it fails on a thread already set
  // up as multithreaded.
  OleInit() noexcept : hr_(OleInitialize(nullptr)) {}
  ~OleInit() {
    if (SUCCEEDED(hr_)) OleUninitialize();
  }
  OleInit(const OleInit&) = delete;
  OleInit& operator=(const OleInit&) = delete;

 private:
  HRESULT hr_;
};

}  // namespace zov
