#include "platform/forms/ComCtrls.h"

#include "platform/forms/ClassBuilder.h"

namespace zov {

using namespace props;

void RegisterComCtrlsClasses(ClassRegistry& r) {
  using K = PropKind;
  ClassInfo& win = *r.FindMutable(L"TWinControl");
  const PropInfo position = Ord(L"Position", K::Integer, &TControl::Position);
  const PropInfo pmin = Ord(L"Min", K::Integer, &TControl::Min);
  const PropInfo pmax = Ord(L"Max", K::Integer, &TControl::Max);
  ClassInfo& customTree = r.Add(L"TCustomTreeView", &win);
  customTree.Props = {Ord(L"ReadOnly", K::Boolean, &TControl::ReadOnly), Event(L"OnChange")};
  r.Add(L"TTreeView", &customTree, Make<TControl>());
  r.Add(L"TPTShellTree", &customTree, Make<TControl>());
  ClassInfo& customListView = r.Add(L"TCustomListView", &win);
  r.Add(L"TListView", &customListView, Make<TControl>());
  r.Add(L"TPTShellList", &customListView, Make<TControl>());

  ClassInfo& customTab = r.Add(L"TCustomTabControl", &win);
  ClassInfo& pages = r.Add(L"TPageControl", &customTab, Make<TControl>());
  pages.Props = {Str(L"ActivePage", &TControl::ActivePage, K::Component), Event(L"OnChange")};
  ClassInfo& sheet = r.Add(L"TTabSheet", &win, Make<TControl>());
  sheet.Props = {Str(L"Caption", &TControl::Caption), Ord(L"PageIndex", K::Integer, &TControl::PageIndex),
                 Ord(L"ImageIndex", K::Integer, &TControl::ImageIndex)};

  static const Names kProgressState = {L"pbsNormal", L"pbsError", L"pbsPaused"};
  static const Names kProgressStyle = {L"pbstNormal", L"pbstMarquee"};
  ClassInfo& track = r.Add(L"TTrackBar", &win, Make<TControl>());
  track.Props = {position, pmin, pmax, Ord(L"Frequency", K::Integer, &TControl::Frequency), Event(L"OnChange")};
  ClassInfo& progress = r.Add(L"TProgressBar", &win, Make<TControl>());
  progress.Props = {position, pmin, pmax, Ord(L"Style", K::Enum, &TControl::Style, &kProgressStyle),
                    Ord(L"State", K::Enum, &TControl::State, &kProgressState)};
  ClassInfo& customUpDown = r.Add(L"TCustomUpDown", &win);
  customUpDown.Props = {position, pmin, pmax};
  r.Add(L"TUpDown", &customUpDown, Make<TControl>());
  r.Add(L"TAnimate", &win, Make<TControl>());
}

}  // namespace zov
