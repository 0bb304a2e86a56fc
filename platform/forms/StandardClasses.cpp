/*
 * Fills one registry with the form and control classes by running the modules' registration
 * functions in a fixed sequence; the registry is all that passes between the calls.
 */
#include "platform/forms/StandardClasses.h"

#include "platform/forms/Buttons.h"
#include "platform/forms/ComCtrls.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/FileControls.h"
#include "platform/forms/GlassControls.h"
#include "platform/forms/Forms.h"
#include "platform/forms/ImgList.h"
#include "platform/forms/Menus.h"
#include "platform/forms/RaizeControls.h"
#include "platform/forms/ShellControls.h"
#include "platform/forms/StdCtrls.h"

namespace zov {

void RegisterStandardClasses(ClassRegistry& registry) {
  // Ancestors first: each module finds the classes it derives from by name.
  RegisterControlClasses(registry);
  RegisterFormsClasses(registry);
  // Looks up TWinControl and TCustomEdit in the registry and dereferences both results, so they
  // must have been added before this call.
  RegisterStdCtrlsClasses(registry);
  RegisterButtonsClasses(registry);
  RegisterExtCtrlsClasses(registry);
  RegisterRaizeControlsClasses(registry);
  RegisterGlassControlsClasses(registry);
  RegisterComCtrlsClasses(registry);
  RegisterFileControlsClasses(registry);
  RegisterShellControlsClasses(registry);
  RegisterMenusClasses(registry);
  RegisterImgListClasses(registry);
}

}  // namespace zov
