#include "dialogs/service/DialogPeriphery.h"

namespace zov {

TDialogPeripheryServices& DialogPeripheryServices() {
  static TDialogPeripheryServices services;
  return services;
}

}  // namespace zov
