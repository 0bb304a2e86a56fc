#include "platform/forms/Menus.h"

#include "platform/forms/ClassBuilder.h"

namespace zov {

using namespace props;

void RegisterMenusClasses(ClassRegistry& r) {
  using K = PropKind;
  (void)sizeof(K);
  ClassInfo& menu = r.Add(L"TMenu", r.Find(L"TComponent"));
  r.Add(L"TPopupMenu", &menu, Make<TControl>());
}

}  // namespace zov
