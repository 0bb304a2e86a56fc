#include "dialogs/form/PoolTemplate.h"

namespace zov {

void TPoolTemplate::FormCreate(TComponent&) {}
void TPoolTemplate::FormShow(TComponent&) {}
void TPoolTemplate::FormKeyDown(TComponent&) {}
void TPoolTemplate::FormMouseDown(TComponent&) {}
void TPoolTemplate::FormPaint(TComponent&) {}
void TPoolTemplate::FormCanResize(TComponent&) {}
void TPoolTemplate::FormCloseQuery(TComponent&) {}
void TPoolTemplate::FormDestroy(TComponent&) {}
void TPoolTemplate::Timer1Timer(TComponent&) {}
void TPoolTemplate::ControlClick(TComponent&) {}
void TPoolTemplate::Edit1Change(TComponent&) {}
void TPoolTemplate::MaskEdit1Change(TComponent&) {}
void TPoolTemplate::MaskEdit1KeyUp(TComponent&) {}
void TPoolTemplate::Memo1Change(TComponent&) {}
void TPoolTemplate::RichEdit1Change(TComponent&) {}
void TPoolTemplate::CheckBox1Click(TComponent&) {}
void TPoolTemplate::RadioButton1Click(TComponent&) {}
void TPoolTemplate::ListBox1Click(TComponent&) {}
void TPoolTemplate::ComboBox1Click(TComponent&) {}
void TPoolTemplate::ComboBox1Change(TComponent&) {}
void TPoolTemplate::TrackBar1Change(TComponent&) {}
void TPoolTemplate::CheckListBox1Click(TComponent&) {}
void TPoolTemplate::CheckListBox1ClickCheck(TComponent&) {}
void TPoolTemplate::TreeView1Change(TComponent&) {}
void TPoolTemplate::TreeView1MouseUp(TComponent&) {}
void TPoolTemplate::TreeView1KeyUp(TComponent&) {}
void TPoolTemplate::FileListBox1Change(TComponent&) {}
void TPoolTemplate::DirectoryListBox1Change(TComponent&) {}
void TPoolTemplate::DriveComboBox1Change(TComponent&) {}
void TPoolTemplate::PTShellTree1Change(TComponent&) {}
void TPoolTemplate::PTShellList1Change(TComponent&) {}
void TPoolTemplate::PTShellList1FolderChanged(TComponent&) {}
void TPoolTemplate::PTShellCombo1Change(TComponent&) {}
void TPoolTemplate::UpdateFeatureLabels() {}
void TPoolTemplate::LoadBoundValues() {}
void TPoolTemplate::ApplyBrowsedFolder(const std::wstring&) {}
void TPoolTemplate::SetBrowsedVariable(const std::wstring&, const std::wstring&) {}
void TPoolTemplate::MemoHookMessage(TControl&, UINT) {}
bool TPoolTemplate::WindowMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  return TForm::WindowMessage(wnd, msg, wp, lp, result);
}

}  // namespace zov
