// The feature tree and the feature check list of a dialog as the component model sees them:
// a tree view whose nodes are replaced as a whole, and a check list box of ticked items (its
// window takes new items at the list's next ApplyState).
#pragma once

#include "engine/core/Components.h"

namespace zov {

class TCustomTreeView;
class TCheckListBox;

class TTreeViewFeatures : public IComponentTreeView {
 public:
  explicit TTreeViewFeatures(TCustomTreeView& tree) : tree_(tree) {}
  void SetNodes(const TComponentNodes& roots) override;

 private:
  TCustomTreeView& tree_;
};

class TCheckListFeatures : public IComponentCheckList {
 public:
  explicit TCheckListFeatures(TCheckListBox& list) : list_(list) {}
  void Clear() override;
  void AddItem(const std::wstring& text, bool checked) override;
  int Count() const override;
  std::wstring ItemText(int index) const override;
  bool IsChecked(int index) const override;
  void SetChecked(int index, bool checked) override;

 private:
  TCheckListBox& list_;
};

}  // namespace zov
