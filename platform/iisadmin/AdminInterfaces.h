// The IIS administration interfaces as far as the wrapper libraries and the tests' stand-in
// server use them, declared from their documented method order. Members nobody calls are kept
// as slots of the right shape so that the tables line up; their interface arguments are
// plain IUnknown pointers.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace zov::iisadmin {

// {2B72133B-3F5B-4602-8952-803546CE3344}
inline constexpr CLSID CLSID_AppHostWritableAdminManager = {
    0x2b72133b, 0x3f5b, 0x4602, {0x89, 0x52, 0x80, 0x35, 0x46, 0xce, 0x33, 0x44}};
// {FA7660F6-7B3F-4237-A8BF-ED0AD0DCBBD9}
inline constexpr IID IID_IAppHostWritableAdminManager = {
    0xfa7660f6, 0x7b3f, 0x4237, {0xa8, 0xbf, 0xed, 0x0a, 0xd0, 0xdc, 0xbb, 0xd9}};

// The interfaces refer to one another in their arguments, so the names are needed before the
// definitions.
struct IAppHostElement;
struct IAppHostElementCollection;
struct IAppHostProperty;
struct IAppHostMethod;
struct IAppHostMethodCollection;
struct IAppHostMethodInstance;

// Calls go by position in the table: after the three methods of IUnknown, GetAdminSection is the
// fourth and CommitChanges the eighth. A method moved, added in the middle or left out would send
// later calls to the wrong function, and a virtual destructor would take up a slot as well.
struct IAppHostWritableAdminManager : IUnknown {
  // IAppHostAdminManager
  virtual HRESULT STDMETHODCALLTYPE GetAdminSection(BSTR sectionName, BSTR path, IAppHostElement** section) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMetadata(BSTR name, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMetadata(BSTR name, VARIANT value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ConfigManager(IUnknown** manager) = 0;
  // IAppHostWritableAdminManager
  virtual HRESULT STDMETHODCALLTYPE CommitChanges() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CommitPath(BSTR* path) = 0;
  // Names the configuration path that CommitChanges writes to; the session sets it once, right
  // after creating the manager.
  virtual HRESULT STDMETHODCALLTYPE put_CommitPath(BSTR path) = 0;
};

// Sections, sites, bindings and virtual folders share this one shape. Attributes and children are
// reached by name, the repeated items below an element through get_Collection.
struct IAppHostElement : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Collection(IAppHostElementCollection** collection) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Properties(IUnknown** properties) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ChildElements(IUnknown** elements) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMetadata(BSTR name, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMetadata(BSTR name, VARIANT value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Schema(IUnknown** schema) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetElementByName(BSTR name, IAppHostElement** element) = 0;
  // Gives the attribute as an object; its value is then read or written through IAppHostProperty.
  virtual HRESULT STDMETHODCALLTYPE GetPropertyByName(BSTR name, IAppHostProperty** property) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Methods(IAppHostMethodCollection** methods) = 0;
};

// The wrappers take items by position, counted from zero. An element made by CreateNewElement is
// not part of the collection until AddElement is called with it.
struct IAppHostElementCollection : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Count(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, IAppHostElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddElement(IAppHostElement* element, INT position) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteElement(VARIANT index) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateNewElement(BSTR name, IAppHostElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Schema(IUnknown** schema) = 0;
};

// Values travel as VARIANT, so the same two methods serve text, numbers and booleans.
struct IAppHostProperty : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Value(VARIANT* value) = 0;
  // The variant is passed by value, but a string in it still belongs to the caller, who frees it
  // after the call.
  virtual HRESULT STDMETHODCALLTYPE put_Value(VARIANT value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StringValue(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Exception(IUnknown** exception) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMetadata(BSTR name, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMetadata(BSTR name, VARIANT value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Schema(IUnknown** schema) = 0;
};

// RunMethod gives get_Item a name, as a string variant, where the element collection gets a
// number.
struct IAppHostMethodCollection : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Count(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, IAppHostMethod** method) = 0;
};

// Describes a method; running it takes an instance made by CreateInstance.
struct IAppHostMethod : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Schema(IUnknown** schema) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IAppHostMethodInstance** instance) = 0;
};

struct IAppHostMethodInstance : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Input(IAppHostElement** input) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Output(IAppHostElement** output) = 0;
  // RunMethod calls this with no input set, and ControlIISSite does not commit afterwards.
  virtual HRESULT STDMETHODCALLTYPE Execute() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMetadata(BSTR name, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMetadata(BSTR name, VARIANT value) = 0;
};

// The configuration the wrappers write: the server's own application host file.
inline constexpr const wchar_t* kAppHostPath = L"MACHINE/WEBROOT/APPHOST";

}  // namespace zov::iisadmin
