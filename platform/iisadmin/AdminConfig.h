// What both IIS wrapper libraries do with the writable administration manager: one session
// per exported call on the application host configuration, its sections, elements,
// collections and properties. A failed call raises TAdminFailure, which every export catches
// (no exception leaves a library); every COM object is released before the session ends.
#pragma once

#include <windows.h>

#include <string>

#include "platform/iisadmin/AdminInterfaces.h"
#include "platform/win/WinHandles.h"

namespace zov::iisadmin {

struct TAdminFailure {
  HRESULT Code;
};
void Check(HRESULT hr);

using TElement = ComPtr<IAppHostElement>;
using TCollection = ComPtr<IAppHostElementCollection>;

class TAdminSession {
 public:
  TAdminSession();
  TAdminSession(const TAdminSession&) = delete;
  TAdminSession& operator=(const TAdminSession&) = delete;
  ~TAdminSession();

  // Section Name at Path: the application host itself, or a site or folder below it
  // ("MACHINE/WEBROOT/APPHOST/<site>/<folder>").
  TElement Section(const std::wstring& name, const std::wstring& path = kAppHostPath) const;
  void Commit() const;
  // The site element of that number, or an empty one.
  TElement Site(int id) const;
  TCollection Sites() const;
  // The lowest number from 1 up that no site has.
  int UniqueSiteId() const;
  // The configuration path of a site's location, and of a folder of it.
  std::wstring LocationOf(int site, const std::wstring& folder) const;

 private:
  HRESULT com_;
  ComPtr<IAppHostWritableAdminManager> manager_;
};

TCollection CollectionOf(IAppHostElement* element);
DWORD CountOf(IAppHostElementCollection* collection);
TElement ItemAt(IAppHostElementCollection* collection, DWORD index);
// The child element Name; "a/b" walks down.
TElement Child(IAppHostElement* element, const std::wstring& path);

// Attribute Name as text; false when the element has no such attribute.
bool GetText(IAppHostElement* element, const std::wstring& name, std::wstring& value);
std::wstring TextOf(IAppHostElement* element, const std::wstring& name);
int IntOf(IAppHostElement* element, const std::wstring& name);
void SetText(IAppHostElement* element, const std::wstring& name, const std::wstring& value);
void SetBool(IAppHostElement* element, const std::wstring& name, bool value);
void SetInt(IAppHostElement* element, const std::wstring& name, uint32_t value);

// The first element of the collection whose attribute has the value (compared ignoring case),
// with its position; empty when none.
TElement Find(IAppHostElementCollection* collection, const std::wstring& attribute, const std::wstring& value,
              DWORD* index = nullptr);
// A new element of the collection, to be filled and then added with Append.
TElement NewElement(IAppHostElementCollection* collection, const std::wstring& name);
void Append(IAppHostElementCollection* collection, IAppHostElement* element);
void DeleteAt(IAppHostElementCollection* collection, DWORD index);

// Runs a method of the element ("Start", "Stop").
void RunMethod(IAppHostElement* element, const std::wstring& name);

// Text into a caller's buffer of Capacity characters, cut to fit with its terminating zero.
void Answer(wchar_t* buffer, int capacity, const std::wstring& text);

// The property addressed by a folder path and a name "child/attribute" or "attribute": of the
// site itself for an empty path, else of the site's application or virtual folder at
// "/" + path.
TElement PropertyElement(const TAdminSession& session, int site, const std::wstring& folder,
                         const std::wstring& name, std::wstring& attribute);
// An extended name: a configuration section and its attribute, "system.webServer/x/y/attr",
// at the location of the site or its folder.
TElement ExtendedElement(const TAdminSession& session, int site, const std::wstring& folder,
                         const std::wstring& name, std::wstring& attribute);

// How a property export finds the element and attribute a name addresses (PropertyElement
// or ExtendedElement).
using TPropertyResolver = TElement (*)(const TAdminSession& session, int site, const std::wstring& folder,
                                       const std::wstring& name, std::wstring& attribute);
// The bodies of the get and set property exports of both libraries: true when the property
// was read into Buffer (empty otherwise) or written and committed.
BOOL GetPropertyOf(TPropertyResolver resolve, int site, const wchar_t* folder, const wchar_t* name, wchar_t* buffer,
                   int capacity) noexcept;
BOOL SetPropertyOf(TPropertyResolver resolve, int site, const wchar_t* folder, const wchar_t* name,
                   const wchar_t* value) noexcept;

}  // namespace zov::iisadmin
