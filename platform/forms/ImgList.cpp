#include "platform/forms/ImgList.h"

#include "platform/forms/ClassBuilder.h"

namespace zov {

using namespace props;

void RegisterImgListClasses(ClassRegistry& r) {
  using K = PropKind;
  (void)sizeof(K);
  ClassInfo& imageList = r.Add(L"TCustomImageList", r.Find(L"TComponent"));
  r.Add(L"TImageList", &imageList, Make<TControl>());
}

}  // namespace zov
