/*
 * Handles the statements on product state, new instances, target bitness and web media blocks. A
 * "Web Media Block" statement collects download addresses in WebMediaBlockList and fills
 * currentBlock with the file, key and hash taken from the block's scrambled record;
 * AcquireCurrentWebMedia later passes all this on, so the statement has to run first.
 * ScrambleMediaValue and UnscrambleMediaValue are inverses and must change together. The reset
 * handler bound at the end clears the shared state between runs.
 */
#include "engine/statements/installation/ProductStatements.h"

#include <cstdint>
#include <string>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineValues.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/VariableStore.h"
#include "engine/interpreter/Bootstrap.h"
#include "engine/interpreter/PrePass.h"
#include "engine/statements/script/VariableStatements.h"
#include "engine/system/ComRegistration.h"
#include "engine/system/Wow64.h"
#include "install/windowsinstaller/PackageEdits.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {

namespace {

// A stored value is this prefix followed by hexadecimal digits. The bytes behind them, once
// unmasked, are a form byte, the 32 hash bytes if the form is kFormWithHash, and the key in UTF-8.
constexpr std::wstring_view kScrambledPrefix = L"ZV1:";
constexpr uint8_t kFormKeyOnly = 0;
constexpr uint8_t kFormWithHash = 1;
constexpr size_t kHashBytes = 32;

TWebMediaBlock currentBlock;
TWebProxySettings runProxySettings;

// The mask depends on the byte's position and wraps at 256: position 0 gives 165, position 1 gives
// 196, and position 3 gives 258 - 256 = 2. XOR with the same mask restores the byte, so both
// directions share this function.
uint8_t ScrambleMask(size_t i) { return static_cast<uint8_t>(0xA5 + 31 * i); }

// Takes both letter cases; -1 marks a character that is no hexadecimal digit.
int HexDigitValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

std::wstring HexText(const uint8_t* bytes, size_t count, bool upper) {
  const wchar_t* digits = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
  std::wstring text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// Empty text succeeds with no bytes, and an odd length fails. After a bad digit the bytes read so
// far remain, so the result must be tested before they are used. "4a" gives 4 * 16 + 10 = 74.
bool HexBytes(std::wstring_view text, std::string& bytes) {
  bytes.clear();
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigitValue(text[i]);
    const int low = HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

void WipeMediaValueBytes(std::string& bytes) {
  // Overwritten before clearing, because clear alone need not erase the characters from the
  // buffer.
  std::fill(bytes.begin(), bytes.end(), '\0');
  bytes.clear();
}

// "Set 64 Bit Mode": the bitness of each parameter, in the order they are tested.
constexpr const wchar_t* kBitnessOfParameter[] = {L"Win32", L"ia64", L"x64"};

}  // namespace

std::wstring GetMediaBlockValue(std::wstring_view blockName) {
  const TStringList& records = WebMediaBlockRecords;
  // Records alternate name and value; the bound i + 1 leaves out a last name without a value. The
  // first match wins, and an empty result can mean no record or an empty value.
  for (int i = 0; i + 1 < records.Count(); i += 2)
    if (SameText(records[i], blockName)) return records[i + 1];
  return {};
}

bool UnscrambleMediaValue(std::wstring_view stored, std::wstring& key, std::wstring& sha256) {
  // Both outputs are emptied first, so each false return leaves them empty and a caller may ignore
  // the result.
  WipeText(key);
  sha256.clear();
  if (stored.substr(0, kScrambledPrefix.size()) != kScrambledPrefix) return false;
  std::string bytes;
  if (!HexBytes(stored.substr(kScrambledPrefix.size()), bytes) || bytes.empty()) return false;
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(static_cast<uint8_t>(bytes[i]) ^ ScrambleMask(i));
  const auto form = static_cast<uint8_t>(bytes[0]);
  size_t keyAt = 1;
  if (form == kFormWithHash) {
    // With a hash the value needs at least 1 + 32 = 33 bytes; exactly 33 is valid and gives an
    // empty key.
    if (bytes.size() < 1 + kHashBytes) {
      WipeMediaValueBytes(bytes);
      return false;
    }
    sha256 = HexText(reinterpret_cast<const uint8_t*>(bytes.data()) + 1, kHashBytes, false);
    keyAt += kHashBytes;
  } else if (form != kFormKeyOnly) {
    WipeMediaValueBytes(bytes);
    return false;
  }
  // The key is whatever follows: from byte 1 without a hash, from byte 33 with one.
  key = Utf8ToWide(std::string_view(bytes).substr(keyAt));
  WipeMediaValueBytes(bytes);
  return true;
}

// An empty hash selects the key-only form; any other must decode to exactly 32 bytes or it raises.
// The key "abc" without a hash makes 1 + 3 = 4 bytes, so 8 digits after the 4 characters of the
// prefix.
std::wstring ScrambleMediaValue(std::wstring_view key, std::wstring_view sha256) {
  std::string bytes;
  std::string hash;
  if (!sha256.empty() && (!HexBytes(sha256, hash) || hash.size() != kHashBytes))
    throw Exception(L"A block's SHA-256 is 64 hexadecimal digits");
  bytes += static_cast<char>(hash.empty() ? kFormKeyOnly : kFormWithHash);
  bytes += hash;
  bytes += WideToUtf8(key);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(static_cast<uint8_t>(bytes[i]) ^ ScrambleMask(i));
  std::wstring text = std::wstring(kScrambledPrefix) + HexText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true);
  WipeMediaValueBytes(bytes);
  return text;
}

const TWebMediaBlock& CurrentWebMediaBlock() { return currentBlock; }

// Uses the addresses, key and hash left by the latest "Web Media Block" statement; the name passed
// in is not compared with currentBlock here.
void AcquireCurrentWebMedia(const std::wstring& blockName) {
  AcquireWebMediaBlock(blockName, WebMediaBlockList, currentBlock, runProxySettings);
}

void RunIsMsiSetupInstalled(TScriptRun& run) {
  const std::wstring productCode = ParamP(run, 1);
  const std::wstring result = run.Param(2);
  DefineOutputVariable(result, run.ActionTag());
  const int state = InstalledStateQueries().GetProductInstallState(productCode);
  // 5 is INSTALLSTATE_DEFAULT, the state Windows Installer reports for an installed product; other
  // states, such as advertised, give FALSE.
  SetVariableChecked(result, state == 5 ? L"TRUE" : L"FALSE", L"MsiQueryProductState");
}

void RunTransformInstance(TScriptRun&) {
  if (!TextToBool(GetVariable(L"NEWINSTANCE"))) return;
  // A patch run maintains the installed instance; it never becomes a new one.
  if (FileExistsByAge(SupportFolder + ProgramName + L".msp")) return;
  // The new codes and the flags are set before RunBootstrap, so that it runs with the new
  // instance's identity.
  ScriptValues.ProductCode = NewGuidTextUpper();
  ScriptValues.RevisionCode = NewGuidTextUpper();
  NewInstanceRequested = true;
  ComponentIdsRegenerated = false;
  RunBootstrap();
}

void RunSet64BitMode(TScriptRun& run) {
  // The loop does not stop at a match, so the last TRUE wins: TRUE in parameters 1 and 3 gives
  // "x64". Without any TRUE the bitness stays unchanged.
  for (int parameter = 1; parameter <= 3; ++parameter)
    if (run.Param(parameter) == L"TRUE") TargetBitness = kBitnessOfParameter[parameter - 1];
}

void RunWebMediaBlock(TScriptRun& run) {
  const std::wstring name = run.Param(1);
  // Each block has its own mirrors: statements that name one block one after the other give
  // its mirrors in order, and a later block never tries an earlier block's first.
  if (!SameText(name, currentBlock.Name)) WebMediaBlockList.Clear();
  // Two statements naming one block leave two addresses in their order. The name comparison above
  // needs the previous name, so currentBlock.Name may change only after it.
  WebMediaBlockList.Add(ExpandVariables(run.Param(2)));
  currentBlock.Name = name;
  currentBlock.MediaFile = DataFolder + name + L".7zip";
  std::wstring stored = GetMediaBlockValue(name);
  // A block without a record of its own takes the key of "offline"; the hash of another
  // block's bytes says nothing of this one's.
  const bool own = !stored.empty();
  if (!own) stored = GetMediaBlockValue(L"offline");
  // The result can be ignored: with no usable record, key and hash simply come back empty.
  UnscrambleMediaValue(stored, currentBlock.Key, currentBlock.Sha256);
  if (!own) currentBlock.Sha256.clear();
}

namespace {

void CheckWebMediaBlockParameters(TParameterCheck& check, int i) {
  const std::wstring block = check.Param(i, 1);
  if (!IsValidFileName(block)) check.Fail(i, L"Web Media Block name must be a legal file name");
  // The address check is left out for an empty block name.
  if (!block.empty() && check.Param(i, 2).empty())
    check.Fail(i, L"Web Media Block must have at least one download URL");
}

const TStatementRegistration productStatements[] = {
    {L"Is MSI Setup Installed", {.handler = &RunIsMsiSetupInstalled, .rule = RequiredOutput(2)}},
    {L"Transform Instance", {.handler = &RunTransformInstance}},
    {L"Set 64 Bit Mode", {.handler = &RunSet64BitMode}},
    {L"Web Media Block", {.handler = &RunWebMediaBlock, .rule = CheckedBy(&CheckWebMediaBlockParameters)}},
};

// Every run starts with no block, the proxy settings empty and resuming on, and no new instance.
const bool productRunValuesBound = [] {
  TInterpreterServices& s = InterpreterServices();
  // The handler bound before is captured and called first; replacing it without that call would
  // drop the resets other code has added.
  s.ResetRunValues = [previous = s.ResetRunValues] {
    if (previous) previous();
    currentBlock.Name.clear();
    currentBlock.MediaFile.clear();
    WipeText(currentBlock.Key);
    currentBlock.Sha256.clear();
    runProxySettings.Reset();
    NewInstanceRequested = false;
    ComponentIdsRegenerated = false;
    ResetWebMediaRun();
  };
  return true;
}();

}  // namespace

}  // namespace zov
