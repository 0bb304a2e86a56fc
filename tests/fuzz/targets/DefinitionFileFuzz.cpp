// Binary dialog definition files (pictures, image lists and tree nodes inside them included):
// read, loaded into a form of the standard classes and shown on the display.
#include <windows.h>

#include <memory>

#include "platform/forms/Application.h"
#include "platform/forms/DfmReader.h"
#include "platform/forms/Forms.h"
#include "tests/fuzz/FormsSetup.h"
#include "tests/fuzz/FuzzTarget.h"

namespace zov::fuzz {
namespace {

void Initialize() {
  StandardClassRegistry();
}

// Counts the object itself plus its descendants, so a root with two childless children gives 3.
// The recursion goes as deep as the objects are nested.
uint64_t CountObjects(const DfmObject& object) {
  uint64_t count = 1;
  for (const DfmObject& child : object.Children) count += CountObjects(child);
  return count;
}

uint64_t Run(std::span<const uint8_t> input) {
  DfmObject root;
  std::wstring error;
  // A refused input ends here with 1, while the mix for an accepted one starts from 2.
  if (!TryReadDfm(input, root, {}, &error)) return 1;
  uint64_t outcome = MixOutcome(2, CoarseCount(CountObjects(root)));
  const ClassInfo* cls = StandardClassRegistry().Find(L"TForm");
  std::unique_ptr<TComponent> component = cls->Create(*cls, nullptr);
  // Only a borrowed view of the object: component keeps ownership and destroys the form when Run
  // returns.
  auto* form = dynamic_cast<TForm*>(component.get());
  LoadComponentTree(root, *form, StandardClassRegistry());
  outcome = MixOutcome(outcome, CoarseCount(form->Components().size()));
  form->Show();
  Application().ProcessMessages();
  form->Hide();
  // Messages queued by showing and hiding are handled while the form still exists, so none of them
  // is left for the next input's form.
  Application().ProcessMessages();
  return outcome;
}

}  // namespace

ZOV_FUZZ_TARGET(DefinitionFile) {
  static const TFuzzTarget target{L"DefinitionFile", Initialize, Run,
                                  {"TPF0", "\x0A", "\x01", "\x00\x00", "Picture.Data", "Bitmap", "Items.NodeData",
                                   "Font.Height", "TImage", "TTreeView", "TImageList", "TListBox", "TButton",
                                   "TPanel", "Caption", "Width", "Height", "\x89PNG\r\n\x1a\n", "IL"}};
  return target;
}

}  // namespace zov::fuzz
