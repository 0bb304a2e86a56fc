// Software identification tags: when the build defines "#SWID#" (the regid of the software's
// creator), "Apply Changes" writes one tag file into the product folder and one into the
// regid's folder below the common application data after an installation, and deletes them
// again with the product.
#pragma once

#include <string>
#include <string_view>

namespace zov {

// The value of the build constant "SWID"; empty when the build does not define it.
std::wstring GetSwidRegId();
// The product folder (ProductFolder) or the regid folder, with a trailing backslash, created
// when missing; empty when it does not exist afterwards.
std::wstring GetSwidFolder(bool productFolder);
// A regid and both folders.
bool IsSwidEnabled();

// The values of one tag document.
struct TSwidTagValues {
  std::wstring Title, Version, Company, RegId;
  bool EntitlementRequired = false;
};
// The values the running setup gives ("$TITLE$", "$VERSION$", "$COMPANY$", "#SWID#",
// "SWID_ENTITLEMENT").
TSwidTagValues CurrentSwidTagValues();
// The whole document, UTF-8 with CR LF line ends. A version part that is no number is
// written as 0 and logged.
std::string SwidTagDocument(const TSwidTagValues& values);
// RegId + "_" + Title + ".swidtag", with every character a file name cannot hold replaced
// by "_".
std::wstring SwidTagFileName(std::wstring_view regId, std::wstring_view title);

// The tag file at Path, created or overwritten; false when it cannot be written, or when Path
// is a link or a file of more names than one.
bool WriteSwidTag(const std::wstring& path);
void WriteSwidTags();
void RemoveSwidTags();

}  // namespace zov
