/*
 * Carries the component model's nodes and items into a dialog's feature tree and feature check
 * list. SetNodes empties the tree and rebuilds it from the roots down, while the check-list
 * methods work directly on the list's lines and ticks. Both classes keep only a reference, so the
 * control must outlive them.
 */
#include "dialogs/preparation/FeatureControls.h"

#include "platform/forms/ComCtrls.h"
#include "platform/forms/StdCtrls.h"

namespace zov {

namespace {

// Depth first: a node has to exist before its children can be added under it. A negative image
// index leaves the node's own setting alone.
void AddNodes(TCustomTreeView& tree, TTreeNode* parent, const TComponentNodes& nodes) {
  for (const TComponentNode& n : nodes) {
    TTreeNode* node = tree.AddChild(parent, n.Text);
    if (n.ImageIndex >= 0) node->ImageIndex = n.ImageIndex;
    if (n.SelectedIndex >= 0) node->SelectedIndex = n.SelectedIndex;
    node->Data = n.Data;
    node->Checked = n.Checked;
    node->Update();
    AddNodes(tree, node, n.Children);
  }
}

}  // namespace

void TTreeViewFeatures::SetNodes(const TComponentNodes& roots) {
  tree_.Clear();
  AddNodes(tree_, nullptr, roots);
}

// The window takes the items at the list's next ApplyState: once for the whole list.
void TCheckListFeatures::Clear() { list_.Lines.clear(); }

// The line goes in first, because the tick is set on the last index, Count() - 1.
void TCheckListFeatures::AddItem(const std::wstring& text, bool checked) {
  list_.Lines.push_back(text);
  list_.SetChecked(list_.Count() - 1, checked);
}

int TCheckListFeatures::Count() const { return list_.Count(); }

std::wstring TCheckListFeatures::ItemText(int index) const {
  return index >= 0 && index < list_.Count() ? list_.Lines[static_cast<size_t>(index)] : std::wstring();
}

bool TCheckListFeatures::IsChecked(int index) const { return list_.Checked(index); }

void TCheckListFeatures::SetChecked(int index, bool checked) { list_.SetChecked(index, checked); }

}  // namespace zov
