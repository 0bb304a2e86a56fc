// Tree view nodes as definition files stream them. The first byte of an input picks the
// layout ("Items.NodeData" with UTF-16 texts when odd, the older "Items.Data" when even); the
// rest is the stream, decoded and put into a shown tree view.
#include <windows.h>

#include <memory>

#include "platform/forms/Application.h"
#include "platform/forms/ComCtrls.h"
#include "platform/forms/Forms.h"
#include "tests/fuzz/FormsSetup.h"
#include "tests/fuzz/FuzzTarget.h"

namespace zov::fuzz {
namespace {

TForm* g_form = nullptr;
TCustomTreeView* g_tree = nullptr;

void Initialize() {
  const ClassInfo* formClass = StandardClassRegistry().Find(L"TForm");
  g_form = dynamic_cast<TForm*>(formClass->Create(*formClass, nullptr).release());
  const ClassInfo* treeClass = StandardClassRegistry().Find(L"TTreeView");
  g_tree = dynamic_cast<TCustomTreeView*>(treeClass->Create(*treeClass, g_form).release());
  g_tree->SetParent(g_form);
  g_tree->Width = 200;
  g_tree->Height = 200;
  g_form->Show();
  Application().ProcessMessages();
}

uint64_t Run(std::span<const uint8_t> input) {
  if (input.empty()) return 0;
  std::vector<TreeNodeRecord> roots;
  const bool wide = input[0] & 1;
  const bool decoded = DecodeTreeNodes(input.subspan(1), wide, roots);
  uint64_t outcome = MixOutcome(wide, decoded);
  g_tree->LoadNodes(roots);
  uint64_t nodes = 0;
  int deepest = 0;
  for (TTreeNode* node = g_tree->GetFirstNode(); node; node = node->GetNext()) {
    ++nodes;
    if (node->Level() > deepest) deepest = node->Level();
  }
  Application().ProcessMessages();
  outcome = MixOutcome(outcome, CoarseCount(nodes));
  return MixOutcome(outcome, CoarseCount(static_cast<uint64_t>(deepest)));
}

}  // namespace

ZOV_FUZZ_TARGET(TreeNodes) {
  static const TFuzzTarget target{L"TreeNodes", Initialize, Run, {"\xFF\xFF\xFF\xFF", "\x00\x00\x00\x00"}};
  return target;
}

}  // namespace zov::fuzz
