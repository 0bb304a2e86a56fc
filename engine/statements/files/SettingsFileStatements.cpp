/*
 * Reads values from INI and XML files into script variables, runs XPath queries and edits XML
 * files in place. A read loads the document, picks nodes and joins their texts into one value with
 * "$NEWLINE$" between them. An edit holds one open handle from the first read to the last write:
 * it backs up and loads the bytes, finds or makes the elements along a backslash path, changes
 * them and writes the document back. Only a missing parser raises an error here; files that do not
 * load and edits that fail on a file are written to the setup log, and a read then stores the
 * empty text.
 */
#include "engine/statements/files/SettingsFileStatements.h"

#include <windows.h>

#include "engine/core/SetupLog.h"
#include "engine/core/VariableStore.h"
#include "engine/statements/installation/BuildTimeStatements.h"
#include "engine/statements/script/VariableStatements.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/OpenedFiles.h"

namespace zov {

namespace {

const std::wstring kGetIniTag = L"Get INI File Settings Action";
const std::wstring kGetXmlTag = L"Get XML File Settings Action";
const std::wstring kXPathTag = L"Evaluate XPath Query Action";

// Buffer size in characters, with the terminating null: the system cuts a longer INI value to
// 25999 characters.
constexpr int kIniValueChars = 26000;

// XML parsers hand out line ends as a single line feed, so text from a node needs this before it
// is compared with or stored as script text.
std::wstring LfAs(std::wstring_view text, std::wstring_view replacement) {
  return ReplaceAll(text, L"\n", replacement);
}

// The separator depends on the text so far, not on a count: an empty first value leaves no trace,
// so "" and "a" give "a", while "a" and "" give "a$NEWLINE$".
void AppendNewlineJoined(std::wstring& result, const std::wstring& text) {
  if (result.empty())
    result = text;
  else
    result += L"$NEWLINE$" + text;
}

// The document of a statement; an engine without the parser cannot answer, so the run ends
// rather than take every file for empty.
void RequireParser(const TXmlDocument& document) {
  if (!document.Available()) throw Exception(L"XML parser not available: " + document.CreateError());
}

// The element children of Parent with that name, last child first.
std::vector<TXmlNode> MatchesFromLast(const TXmlNode& parent, const std::wstring& name) {
  // The result is a list of its own, so a caller may remove children from the parent while it
  // walks the matches. Names are compared exactly, including case.
  std::vector<TXmlNode> children = parent.Children();
  std::vector<TXmlNode> matches;
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    if (it->IsElement() && it->Name() == name) matches.push_back(*it);
  return matches;
}

struct TExpandedAttribute {
  std::wstring Name;
  std::wstring Value;
};

// Variables are expanded after the list is split, so a comma or quote inside a variable's value
// cannot change how many attributes there are.
std::vector<TExpandedAttribute> ExpandedAttributes(std::wstring_view list) {
  std::vector<TExpandedAttribute> expanded;
  for (const TXmlAttributeItem& item : ParseXmlAttributeList(list))
    expanded.push_back({ExpandVariables(item.Name), ExpandVariables(item.Value)});
  return expanded;
}

void LogXmlStatement(const wchar_t* statement, const std::wstring& text) {
  WriteSetupLogLine(std::wstring(L"    ") + statement + L": " + text);
}
void LogXmlEdit(const std::wstring& text) { LogXmlStatement(L"Edit XML File", text); }

// A file that is there but does not load (not well-formed, or past the parser's bounds) gives
// the statement nothing to read; the log says why.
bool LoadXmlFileLogged(TXmlDocument& document, const std::wstring& file, const wchar_t* statement) {
  if (document.LoadFromFile(file)) return true;
  LogXmlStatement(statement, file + L" does not load (" + document.ParseError() + L")");
  return false;
}

}  // namespace

// ---- Rules ----------------------------------------------------------------------------------

std::vector<std::wstring> SplitXmlNodePath(std::wstring_view path) {
  std::vector<std::wstring> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(L'\\', start);
    if (end == std::wstring_view::npos) end = path.size();
    // Empty names are dropped: "\a\\b\" gives a and b, and an empty path gives no names, which
    // callers treat as nothing to do.
    if (end > start) names.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// The list is comma text inside comma text. For "id,5","lang,en" with the quotes in place, the
// outer split gives id,5 and lang,en, and the inner split separates name from value. An item with
// no second part gets an empty value.
std::vector<TXmlAttributeItem> ParseXmlAttributeList(std::wstring_view list) {
  std::vector<TXmlAttributeItem> items;
  TStringList outer;
  outer.SetCommaText(list);
  for (int i = 0; i < outer.Count(); ++i) {
    TStringList pair;
    pair.SetCommaText(outer[i]);
    TXmlAttributeItem item;
    if (pair.Count() > 0) item.Name = pair[0];
    if (pair.Count() > 1) item.Value = pair[1];
    items.push_back(std::move(item));
  }
  return items;
}

// An element matches only as a whole: the text must be equal and the attributes must be the
// expected ones with no others. The count test rejects extra attributes, which the loop over the
// expected ones would not notice. An empty expected text matches only an element without text.
bool XmlNodeMatches(const TXmlNode& node, std::wstring_view text, std::wstring_view attributes) {
  if (LfAs(node.Text(), L"\r\n") != ExpandVariables(text)) return false;
  const std::vector<TExpandedAttribute> expected = ExpandedAttributes(attributes);
  if (node.AttributeCount() != static_cast<int>(expected.size())) return false;
  for (const TExpandedAttribute& attribute : expected) {
    std::wstring value;
    if (!node.Attribute(attribute.Name, value) || value != attribute.Value) return false;
  }
  return true;
}

// Tries "a.xml.backup. 0", then "a.xml.backup. 1" and so on. A name counts as free only when the
// system says that nothing is there; after another error, such as denied access, the next number
// is tried. The name is not reserved, so the caller has to create the file with CREATE_NEW.
std::wstring XmlBackupName(const std::wstring& path) {
  for (int n = 0; n < 1000000; ++n) {
    std::wstring name = path + L".backup. " + IntToStr(n);
    if (GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return name;
  }
  return {};
}

// The first name must be the root's, and only the last level may select several elements. These
// come out last first: path r\a on <r><a>1</a><a>2</a></r> gives 2$NEWLINE$1. Elements lacking the
// requested attribute are left out.
std::wstring XmlFileSettingsText(const TXmlDocument& document, const std::vector<std::wstring>& names,
                                 const std::wstring& attribute) {
  const TXmlNode root = document.DocumentElement();
  if (names.empty() || !root || root.Name() != names[0]) return {};
  std::vector<TXmlNode> selected;
  if (names.size() == 1) {
    selected.push_back(root);
  } else {
    TXmlNode current = root;
    for (size_t level = 1; level < names.size(); ++level) {
      std::vector<TXmlNode> matches = MatchesFromLast(current, names[level]);
      if (level + 1 == names.size()) {
        selected = std::move(matches);
        break;
      }
      // There is no way back to a sibling: if the first match on a middle level lacks the next
      // name, the result is empty even when a later match has it.
      if (matches.empty()) return {};
      current = matches.back();  // the first in document order
    }
  }
  std::wstring result;
  for (const TXmlNode& node : selected) {
    if (!attribute.empty()) {
      std::wstring value;
      if (node.Attribute(attribute, value)) AppendNewlineJoined(result, value);
    } else {
      AppendNewlineJoined(result, LfAs(node.Text(), L"$NEWLINE$"));
    }
  }
  return result;
}

// A plus sign separates expressions that are run one after another, each from the first node the
// previous one found. With "/r/a + b", the second step looks for b below the first a. Only the
// nodes of the last expression are returned, so a last step without a hit gives the empty text.
std::wstring XPathQueryText(const TXmlDocument& document, std::wstring_view query, int kind) {
  TXmlNode context = document.DocumentElement();
  if (!context) return {};
  std::vector<TXmlNode> nodes;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find(L'+', start);
    if (end == std::wstring_view::npos) end = query.size();
    const std::wstring expression = Trim(query.substr(start, end - start));
    // An expression that selects nothing leaves the context where it was.
    nodes = context.SelectNodes(expression);
    if (!nodes.empty()) context = nodes.front();
    start = end + 1;
  }
  std::wstring result;
  // A flag rather than a test for empty text keeps the position of empty results: "" and "x" give
  // "$NEWLINE$x". An unknown kind yields one empty text per node, still separated.
  bool first = true;
  for (const TXmlNode& node : nodes) {
    std::wstring text;
    switch (kind) {
      case 0: text = node.Xml(); break;
      case 1: text = node.Name(); break;
      case 2: text = node.Value(); break;
      case 3: text = node.Text(); break;
      default: break;
    }
    if (!first) result += L"$NEWLINE$";
    result += text;
    first = false;
  }
  return result;
}

namespace {

// A numbered copy of the file beside it, made new from the bytes read; false (logged) when
// none could be made.
bool BackUpXmlFile(const std::wstring& file, std::string_view bytes) {
  // Another process can take the name between the probe and the creation. Only that case leads to
  // another attempt; other failures end the backup, and with it the edit.
  bool copied = false;
  for (int attempt = 0; attempt < 16 && !copied; ++attempt) {
    const std::wstring backup = XmlBackupName(file);
    if (backup.empty()) break;
    UniqueHandle out(
        CreateFileW(backup.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out && GetLastError() == ERROR_FILE_EXISTS) continue;
    copied = out && WriteAllBytes(out.get(), bytes);
    if (!copied) {
      // The error code is fetched before the clean-up, since closing and deleting may overwrite
      // it. The handle is closed first because the file was opened without sharing and could not
      // be deleted while open.
      const DWORD code = GetLastError();
      if (out) {
        out.reset();
        DeleteFileW(backup.c_str());
      }
      LogXmlEdit(L"the backup of " + file + L" failed (" + SysErrorMessage(code) + L"); the file is left unchanged");
      return false;
    }
  }
  if (!copied) {
    LogXmlEdit(L"no free backup name for " + file + L"; the file is left unchanged");
    return false;
  }
  return true;
}

// The document to edit: the file as it is, or a new one with its declaration, read through
// File, the one handle the edit is written back through.
// A file that is there is only changed when it loads, and after its backup when one is
// asked for: a failed backup or an unreadable file must not be replaced by a new document.
bool OpenXmlForEdit(TXmlDocument& document, const TXmlEdit& edit, HANDLE file, bool created) {
  std::string bytes;
  if (!ReadHandleBytes(file, MaxXmlFileBytes, bytes)) {
    LogXmlEdit(edit.File + L" is larger than " + IntToStr(static_cast<int64_t>(MaxXmlFileBytes)) +
               L" bytes or cannot be read; the file is left unchanged");
    return false;
  }
  if (!created) {
    // The backup takes the bytes just read, so it equals what the edit starts from. It is made
    // before the load, which means that it stays even when the document then turns out not to
    // load.
    if (edit.Backup && !BackUpXmlFile(edit.File, bytes)) return false;
    if (!document.LoadFromBytes(bytes)) {
      LogXmlEdit(edit.File + L" does not load (" + document.ParseError() + L"); the file is left unchanged");
      return false;
    }
  } else {
    std::wstring data = L"version=\"1.0\"";
    // An empty encoding would make a declaration no parser reads back; none means UTF-8.
    if (!edit.Encoding.empty()) data += L" encoding=\"" + edit.Encoding + L"\"";
    document.AddDeclaration(data);
  }
  return true;
}

// The root the path's first name asks for; made (replacing another) in the modes that add.
bool XmlEditRoot(TXmlDocument& document, const std::wstring& name, bool grows, TXmlNode& root) {
  // Root names must match exactly. In the modes that add, a root of another name gives way to a
  // new empty one, so its content is gone from the saved file; the other modes end the edit
  // instead.
  root = document.DocumentElement();
  if (root && root.Name() == name) return true;
  if (!grows) return false;
  root = document.SetDocumentElement(name);
  if (!root) {
    LogXmlEdit(L"the element \"" + name + L"\" cannot be made");
    return false;
  }
  return true;
}

// Walks the path below the root: the elements the edit changes go to Targets (mode 3 removes
// its matches on the way). False when the edit ends without a change.
bool FindXmlEditTargets(TXmlDocument& document, TXmlNode root, const std::vector<std::wstring>& names,
                        const TXmlEdit& edit, bool grows, std::vector<TXmlNode>& targets) {
  // With a path of one name the root itself is the target, and mode 3 removes it without comparing
  // text or attributes.
  const int mode = edit.Mode;
  if (names.size() == 1) {
    if (mode == 3)
      document.RemoveDocumentElement();
    else
      targets.push_back(root);
    return true;
  }
  TXmlNode current = root;
  for (size_t level = 1; level < names.size(); ++level) {
    const bool last = level + 1 == names.size();
    TXmlNode candidate;
    // Matches come last first, and the walk goes down through the one visited last. Without
    // AllMatches that is the last element in the document; with it, the first. On the final level
    // AllMatches makes every match a target, otherwise just the last one is.
    for (const TXmlNode& match : MatchesFromLast(current, names[level])) {
      if (last && mode == 3) {
        if (XmlNodeMatches(match, edit.Text, edit.Attributes)) {
          current.RemoveChild(match);
          if (!edit.AllMatches) break;
        }
        continue;
      }
      // Mode 2 never makes an existing element the candidate, so the code below appends a new one.
      // With AllMatches, an equal element ends the whole edit and the file is not written.
      if (last && mode == 2) {
        // An equal element is there already: nothing to add.
        if (edit.AllMatches && XmlNodeMatches(match, edit.Text, edit.Attributes)) return false;
        continue;
      }
      if (last) targets.push_back(match);
      candidate = match;
      if (!edit.AllMatches) break;
    }
    if (last && mode == 3) break;
    if (!candidate) {
      // Modes that do not add stop here with no target but still return true, so the document is
      // saved without a change to its elements.
      if (!grows) break;
      candidate = current.AppendElement(names[level]);
      if (!candidate) {
        LogXmlEdit(L"the element \"" + names[level] + L"\" cannot be made");
        return false;
      }
      if (last) targets.push_back(candidate);
    }
    current = candidate;
  }
  return true;
}

// The text and the attributes of the edit, as its mode says.
void ApplyXmlEdit(std::vector<TXmlNode>& targets, const TXmlEdit& edit) {
  const int mode = edit.Mode;
  const std::wstring text = ExpandVariables(edit.Text);
  const std::vector<TExpandedAttribute> attributes = ExpandedAttributes(edit.Attributes);
  for (TXmlNode& target : targets) {
    if (!text.empty() && mode != 3 && mode != 4) target.SetText(text);
    for (const TExpandedAttribute& attribute : attributes) {
      if (attribute.Name.empty()) continue;
      const bool exists = target.HasAttribute(attribute.Name);
      switch (mode) {
        case 0: target.SetAttribute(attribute.Name, attribute.Value); break;
        case 1:
          if (exists) target.SetAttribute(attribute.Name, attribute.Value);
          break;
        case 2:
          if (!exists) target.SetAttribute(attribute.Name, attribute.Value);
          break;
        case 4:
          if (exists) target.RemoveAttribute(attribute.Name);
          break;
        default: break;
      }
    }
    // In mode 4 an empty list means every attribute. The list itself is tested, so one holding
    // only unnamed items removes nothing.
    if (mode == 4 && attributes.empty()) target.RemoveAllAttributes();
  }
}

// Writes the document in its output format (loaded again without white space first when the
// format asks for that).
bool SaveXmlEdit(TXmlDocument& document, const TXmlEdit& edit, HANDLE file) {
  const TXmlOutputFormat format = XmlOutputFormatOfCode(edit.FormatCode);
  std::string bytes;
  if (!document.SaveToBytes(format, bytes) || !RewriteOpenedFile(file, bytes)) {
    LogXmlEdit(edit.File + L" cannot be written (" + SysErrorMessage(GetLastError()) + L")");
    return false;
  }
  // White space kept from the load would get in the way of the format's own layout, hence the
  // second load without it. The first write already holds the edit, so a failure here is logged
  // and the result stays true.
  if (edit.FormatCode != 0 && !edit.PreserveWhiteSpace) {
    TXmlDocument again;
    RequireParser(again);
    again.SetPreserveWhiteSpace(false);
    std::string formatted;
    if (!again.LoadFromBytes(bytes) || !again.SaveToBytes(format, formatted) || !RewriteOpenedFile(file, formatted))
      LogXmlEdit(edit.File + L" could not be written again in its output format");
  }
  return true;
}

}  // namespace

// Returns true only when the document was written. The parser is checked before the file is
// opened, as opening may create the file and a missing parser must not leave an empty one behind.
bool EditXmlFile(const TXmlEdit& edit) {
  const bool grows = edit.Mode == 0 || edit.Mode == 2;
  TXmlDocument document;
  RequireParser(document);
  document.SetPreserveWhiteSpace(edit.PreserveWhiteSpace);
  DWORD code = 0;
  std::wstring why;
  bool created = false;
  // The same handle serves reading, writing and deleting, so these steps act on one file even if
  // its name is given to another meanwhile.
  const UniqueHandle file = OpenFileForUpdate(edit.File, true, code, why, &created);
  if (!file) {
    LogXmlEdit(edit.File + L" cannot be opened (" + why + L"); the file is left unchanged");
    return false;
  }
  // A file made for an edit that then fails goes again.
  bool saved = false;
  // Covers each early return below. It refers to saved instead of copying it, so it sees the value
  // set at the end, and it is declared after the handle, so it is destroyed first, while the
  // handle is still open.
  const struct TMadeFile {
    HANDLE file;
    bool created;
    const bool& saved;
    ~TMadeFile() {
      if (created && !saved) DeleteOpenedFile(file);
    }
  } made{file.get(), created, saved};
  if (!OpenXmlForEdit(document, edit, file.get(), created)) return false;

  const std::vector<std::wstring> names = SplitXmlNodePath(edit.Path);
  if (names.empty()) return false;
  TXmlNode root;
  if (!XmlEditRoot(document, names[0], grows, root)) return false;
  std::vector<TXmlNode> targets;
  if (!FindXmlEditTargets(document, root, names, edit, grows, targets)) return false;
  ApplyXmlEdit(targets, edit);
  saved = SaveXmlEdit(document, edit, file.get());
  return saved;
}

// ---- Handlers -------------------------------------------------------------------------------

void RunGetIniFileSettings(TScriptRun& run) {
  TRedirectionOff redirection;
  const std::wstring target = run.Param(1);
  const std::wstring file = ParamP(run, 2);
  const std::wstring section = ParamP(run, 3);
  const std::wstring key = ParamP(run, 4);
  DefineOutputVariable(target, kGetIniTag);
  std::wstring value;
  // An empty section or key would make the system list the sections or keys.
  if (!section.empty() && !key.empty()) {
    std::vector<wchar_t> buffer(kIniValueChars, L'\0');
    const DWORD n =
        GetPrivateProfileStringW(section.c_str(), key.c_str(), L"", buffer.data(), kIniValueChars, file.c_str());
    // The returned length excludes the terminating null, so the value gets exactly the characters
    // read. A missing file, section or key gives length 0 and stores the empty text.
    value.assign(buffer.data(), n);
  }
  WriteOutputChecked(target, value, kGetIniTag);
}

void RunGetXmlFileSettings(TScriptRun& run) {
  TRedirectionOff redirection;
  const std::wstring target = run.Param(1);
  const std::wstring file = ParamVP(run, 2);
  const std::wstring path = ParamVP(run, 3);
  const std::wstring attribute = ParamV(run, 4);
  DefineOutputVariable(target, kGetXmlTag);
  std::wstring result;
  // A missing file stores the empty text without a log line; one that is there but does not load
  // gives the same value and is logged.
  if (FileExistsLongPath(file)) {
    TXmlDocument document;
    RequireParser(document);
    if (LoadXmlFileLogged(document, file, L"Get XML File Settings"))
      result = XmlFileSettingsText(document, SplitXmlNodePath(path), attribute);
  }
  WriteOutputChecked(target, result, kGetXmlTag);
}

void RunEvaluateXPathQuery(TScriptRun& run) {
  TRedirectionOff redirection;
  const std::wstring file = ParamVP(run, 1);
  const std::wstring query = ParamVP(run, 2);
  const std::wstring target = run.Param(3);
  const int kind = ParamInt(run, 4);
  DefineOutputVariable(target, kXPathTag);
  std::wstring result;
  if (FileExistsLongPath(file)) {
    TXmlDocument document;
    RequireParser(document);
    if (LoadXmlFileLogged(document, file, L"Evaluate XPath Query")) result = XPathQueryText(document, query, kind);
  }
  WriteOutputChecked(target, result, kXPathTag);
}

void RunEditXmlFile(TScriptRun& run) {
  TRedirectionOff redirection;
  TXmlEdit edit;
  edit.File = ParamVP(run, 1);
  edit.Encoding = run.Param(2);
  edit.FormatCode = ParamInt(run, 3);
  edit.Path = ParamVP(run, 4);
  // Text and attributes are passed on unexpanded, because the attribute list has to be split
  // before its variables are replaced. Expanding them here as well would expand them twice.
  edit.Text = run.Param(5);
  edit.Attributes = run.Param(6);
  edit.Mode = ParamInt(run, 7);
  edit.AllMatches = ParamFlag(run, 8);
  edit.PreserveWhiteSpace = ParamFlag(run, 9);
  edit.Backup = ParamFlag(run, 10);
  // The script gets no result from an edit.
  EditXmlFile(edit);
}

namespace {

// The rule numbers follow the handlers: the two read statements store through parameter 1, the
// XPath query through parameter 3. "Edit XML File" writes no variable and so has no output rule.
const TStatementRegistration settingsFileStatements[] = {
    {L"Get INI File Settings", {.handler = &RunGetIniFileSettings, .rule = RequiredOutput(1)}},
    {L"Edit INI File", {.handler = &RunBuildTimeStatement}},
    {L"Get XML File Settings", {.handler = &RunGetXmlFileSettings, .rule = RequiredOutput(1)}},
    {L"Edit XML File", {.handler = &RunEditXmlFile}},
    {L"Evaluate XPath Query", {.handler = &RunEvaluateXPathQuery, .rule = RequiredOutput(3)}},
};

}  // namespace

}  // namespace zov
