// Statements on settings files: INI files ("Get INI File Settings", the build-time "Edit INI
// File") and XML files ("Get XML File Settings", "Edit XML File", "Evaluate XPath Query"),
// and the rules of XML node paths and node tests they share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/interpreter/StatementTable.h"
#include "platform/xml/XmlDocument.h"

namespace zov {

// The names of a node path such as root\child\leaf, the root's name first. Only a backslash
// separates names (a colon belongs to a name, as in a prefixed name); empty names from
// doubled, leading or trailing backslashes are skipped.
std::vector<std::wstring> SplitXmlNodePath(std::wstring_view path);

// One attribute of an attribute list: its name and value as written (not expanded).
struct TXmlAttributeItem {
  std::wstring Name;
  std::wstring Value;
};
// An attribute list: a comma text whose items are comma texts of a name and a value
// (id,5 names the attribute id with the value 5).
std::vector<TXmlAttributeItem> ParseXmlAttributeList(std::wstring_view list);

// The node test: the node's text (each LF as CR LF) equals the expanded Text, with letter
// case; the node has exactly as many attributes as the list has items; and for each item an
// attribute of the expanded name whose value equals the expanded value, with letter case.
bool XmlNodeMatches(const TXmlNode& node, std::wstring_view text, std::wstring_view attributes);

// The backup name of a file: Path + ".backup. " + the first number from 0 without a file;
// empty when none is free.
std::wstring XmlBackupName(const std::wstring& path);

// "Get XML File Settings" on a loaded document: the texts (or attribute values) of the nodes
// the path selects, joined by "$NEWLINE$"; empty when the root or the path does not fit.
std::wstring XmlFileSettingsText(const TXmlDocument& document, const std::vector<std::wstring>& names,
                                 const std::wstring& attribute);
// "Evaluate XPath Query" on a loaded document: expressions joined by "+", each evaluated in
// the first node the one before it selected (the root element at first); per node of the
// last one its XML text (Kind 0), name (1), value (2) or text (3), joined by "$NEWLINE$".
std::wstring XPathQueryText(const TXmlDocument& document, std::wstring_view query, int kind);

// "Edit XML File" as its parameters give it (File and Path expanded; Text and Attributes as
// written). False when the file was left as it was.
struct TXmlEdit {
  std::wstring File;
  std::wstring Encoding;
  int FormatCode = 0;
  std::wstring Path;
  std::wstring Text;
  std::wstring Attributes;
  int Mode = 0;
  bool AllMatches = false;
  bool PreserveWhiteSpace = false;
  bool Backup = false;
};
bool EditXmlFile(const TXmlEdit& edit);

// ---- Handlers -------------------------------------------------------------------------------

void RunGetIniFileSettings(TScriptRun& run);
void RunGetXmlFileSettings(TScriptRun& run);
void RunEditXmlFile(TScriptRun& run);
void RunEvaluateXPathQuery(TScriptRun& run);

}  // namespace zov
