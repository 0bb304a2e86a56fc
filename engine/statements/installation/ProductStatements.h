// The statements that set the stage for the apply: "Is MSI Setup Installed", "Transform
// Instance" (the run becomes a new instance with new product and package codes), "Set 64 Bit
// Mode" (the target bitness) and "Web Media Block" (the block the next acquisition fetches:
// its mirror URLs, its file and its key), with the reading of the block records of the
// compiled script.
#pragma once

#include <string>
#include <string_view>

#include "engine/interpreter/StatementTable.h"
#include "media/web/WebMedia.h"

namespace zov {

// The entry after the first name equal to BlockName (ignoring case) among the web media block
// records (names at even positions); empty when there is none.
std::wstring GetMediaBlockValue(std::wstring_view blockName);

// The stored value of a block record: "ZV1:" and the hexadecimal digits of the scrambled bytes,
// byte i XOR (0xA5 + 31 x i) modulo 256. Unscrambled, the first byte is the form: 0 the block
// key (UTF-8) follows; 1 the 32 bytes of the block's SHA-256 follow, then the key. False, with
// both outputs empty, for a value of no such form (an empty value among them). Sha256 comes
// as 64 lower-case hexadecimal digits.
bool UnscrambleMediaValue(std::wstring_view stored, std::wstring& key, std::wstring& sha256);
// The other direction, which the tests' script writer shares; an empty Sha256 gives form 0.
std::wstring ScrambleMediaValue(std::wstring_view key, std::wstring_view sha256);

// The block that "Web Media Block" named last (empty values when none in this run).
const TWebMediaBlock& CurrentWebMediaBlock();

// The acquisition of a statement's block with the current block's mirrors, file and key and
// the run's proxy settings; raises the acquisition's error.
void AcquireCurrentWebMedia(const std::wstring& blockName);

// ---- Handlers -------------------------------------------------------------------------------

void RunIsMsiSetupInstalled(TScriptRun& run);
void RunTransformInstance(TScriptRun& run);
void RunSet64BitMode(TScriptRun& run);
void RunWebMediaBlock(TScriptRun& run);

}  // namespace zov
