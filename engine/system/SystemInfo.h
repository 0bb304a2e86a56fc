// Questions about the computer and the current user: Windows version, group membership and
// elevation, names, display, memory, special folders, drives, file versions, path forms and
// virtual machines. Nothing is kept: every routine asks the system anew, and a refused query
// gives false, 0 or an empty text.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zov {

// Identity and rights.

// The NetBIOS computer name.
std::wstring GetComputerNameText();
// The account of the process token's user: its name with UserPart, its domain otherwise.
std::wstring GetUserOrDomainName(bool userPart);
// The token (the thread's, else the process's) holds the built-in group, for deny-only too.
bool IsAdministratorsMember();
bool IsUsersMember();
bool IsGuestsMember();
bool IsPowerUsersMember();
bool IsProcessElevated();
// Puts in the elevation IsProcessElevated reports from now on, for tests (Wine's token is
// always elevated); nullopt puts the token's own back. Returns the fact it replaces.
std::optional<bool> SetProcessElevationFact(std::optional<bool> fact);
// An Administrators member and, from Windows 6 on, elevated as well.
bool IsElevatedAdmin();

// Windows and display.

// The running Windows; ServicePack is the service-pack number, 0 without one.
void GetWindowsVersion(bool& isNT, int& major, int& minor, int& servicePack);
// The same decoding for given version information.
void DecodeWindowsVersion(const OSVERSIONINFOW& info, bool& isNT, int& major, int& minor,
                          int& servicePack);
// The first number from 10 down to 1 whose decimal text occurs in Text; 0 when none does.
int ServicePackFromText(std::wstring_view text);
// "BuildLabEx" of the running Windows names a build revision above 17030 (Windows 8.1 with
// its spring update and later builds of 6.3).
bool IsRecentBuildRevision();
// The same test of a "BuildLabEx" text: the number between its first and second dot.
bool IsRecentBuildRevisionText(std::wstring_view buildLabEx);
void GetRegisteredOwner(std::wstring& owner, std::wstring& organization);
// The first translation of the version resource of winver.exe: its language and the
// system's name for it. False when it cannot be read.
bool GetWindowsLanguage(std::wstring& name, int& languageId);
bool GetColorDepth(int& bitsPerPixel);
void GetScreenSize(int& width, int& height);
// Memory in bytes: the totals when Totals is true, the amounts available otherwise.
bool GetMemoryStatus(bool totals, uint64_t& physical, uint64_t& pageFile, uint64_t& virtualMemory);

// Folders, drives and files.

// The special folder with a trailing backslash; the program-files folders (38 and 43) are
// those of the target platform. False and an empty Path when not found.
bool GetSpecialFolderPath(int csidl, std::wstring& path);
std::wstring GetBootDir();
// "D:\" for the first CD-ROM drive from A: to Z:; empty when there is none.
std::wstring GetFirstCdRomDrive();
// The fixed file version of File's version resource; all parts 0 and false without one.
bool GetFileVersionNumbers(std::wstring_view file, int& major, int& minor, int& third, int& fourth,
                           DWORD& versionMS, DWORD& versionLS);
// The 8.3 form of Path; Path itself when none can be made.
std::wstring GetShortPath(std::wstring_view path);
// Every component of Path by the name stored on disk; a path that is not found comes back
// unquoted but otherwise as given.
std::wstring ExpandLongPath(std::wstring_view path);

// Virtual machines. Both probe the processor and survive the fault outside a machine.
bool IsVirtualPc();
bool IsVmware();

}  // namespace zov
