#include "platform/forms/ExtCtrls.h"

#include "platform/forms/ClassBuilder.h"

namespace zov {

using namespace props;

void RegisterExtCtrlsClasses(ClassRegistry& r) {
  using K = PropKind;
  ClassInfo& graphic = *r.FindMutable(L"TGraphicControl");
  ClassInfo& component = *r.FindMutable(L"TComponent");
  static const Names kShape = {L"stRectangle", L"stSquare", L"stRoundRect", L"stRoundSquare", L"stEllipse",
                               L"stCircle"};
  ClassInfo& shape = r.Add(L"TShape", &graphic, Make<TControl>());
  shape.Props = {Ord(L"Shape", K::Enum, &TControl::Shape, &kShape), Ord(L"Brush.Color", K::Color, &TControl::Color)};
  ClassInfo& image = r.Add(L"TImage", &graphic, Make<TControl>());
  image.Props = {BinaryProp(L"Picture.Data", &TControl::PictureData),
                 Ord(L"Transparent", K::Boolean, &TControl::Transparent),
                 Ord(L"AutoSize", K::Boolean, &TControl::AutoSize), Ord(L"Center", K::Boolean, &TControl::Center),
                 Ord(L"Stretch", K::Boolean, &TControl::Stretch)};
  r.Add(L"TRzFormShape", &image, Make<TControl>());
  ClassInfo& gauge = r.Add(L"TGauge", &graphic, Make<TControl>());
  gauge.Props = {Ord(L"Progress", K::Integer, &TControl::Position), Ord(L"MinValue", K::Integer, &TControl::Min),
                 Ord(L"MaxValue", K::Integer, &TControl::Max)};
  ClassInfo& timer = r.Add(L"TTimer", &component, Make<TControl>());
  timer.Props = {Ord(L"Enabled", K::Boolean, &TControl::Enabled), Ord(L"Interval", K::Integer, &TControl::Interval),
                 Event(L"OnTimer")};
}

}  // namespace zov
