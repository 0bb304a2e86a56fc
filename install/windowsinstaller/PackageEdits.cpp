#include "install/windowsinstaller/PackageEdits.h"

#include "platform/classes/SysUtils.h"

namespace zov {

std::wstring EditedPackagePath;
bool NewInstanceRequested = false;
bool ComponentIdsRegenerated = false;

namespace {
TStringList& Queue() {
  static TStringList queue;
  return queue;
}
[[noreturn]] void NotBuilt() { throw Exception(L"Windows Installer package edits: not available in this build"); }
}  // namespace

void QueueMsiProperty(const std::wstring&, const std::wstring&) { NotBuilt(); }
const TStringList& QueuedMsiProperties() { return Queue(); }
void WriteQueuedMsiProperties(const std::wstring&) { NotBuilt(); }
void RegenerateComponentIds(unsigned long) { NotBuilt(); }
void SetMsiPlatformTemplate(const std::wstring&, const std::wstring&) { NotBuilt(); }
void SetMsiWordCount(const std::wstring&) { NotBuilt(); }
void UpdateMsiShortcutTexts(const std::wstring&, const TStringList&) { NotBuilt(); }
void UpdateMsiProgIdTexts(const std::wstring&, const TStringList&) { NotBuilt(); }
bool ProductPackageCodeIs(const std::wstring&, const std::wstring&) { NotBuilt(); }

}  // namespace zov
