/*
 * Shows two of the session's settings and writes them back on OK. The constructor copies the
 * values into the controls, and nothing touches the session's record until btnOK_Click changes it
 * in place and calls SaveSettings, so Cancel has nothing to undo.
 */
#include "windows/formconfig.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "common/centerwindow.h"
#include "common/help.h"
#include "common/layout.h"
#include "session/records.h"
#include "session/session.h"

namespace korve {
namespace {

constexpr int kWidth = 6465, kHeight = 1425;
constexpr int kConfigHelpContext = 1300;

}  // namespace

formConfig::formConfig(Session& session, QWidget* owner) : QDialog(owner), session_(session) {
  BuildControls();
  const SettingsRecord& settings = session_.Settings();
  edtDefaultEditor->setText(QString::fromStdString(DefaultEditorText(settings)));
  // Any value but 0 counts as set, while btnOK_Click stores -1 for a checked box.
  btnWarnDefault->setChecked(settings.WarnDefault != 0);
  CenterWindow(this, owner);
}

void formConfig::BuildControls() {
  MakeFixedDialog(this, "formConfig", "Configuration", kWidth, kHeight);
  SetHelpContextId(this, kConfigHelpContext);
  ShowHelpOnF1(this);
  Frame3D1 = MakeFrame3D(this, "Frame3D1", "General Options", {60, 0, 4995, 1335});
  edtDefaultEditor = MakePanelField(Frame3D1, "edtDefaultEditor", {1440, 420, 3435, 315});
  MakeLabel(Frame3D1, "Label1", "Default Editor:", {120, 480, 1275, 195});
  MakeLine(Frame3D1, "Line1", 60, 840, 4920, 840);
  // The box is widened to its size hint if needed, but stops 4 pixels short of the frame's edge.
  // With a box 249 wide at x 52, a hint of 280 and a frame 333 wide, the limit is 333 - 52 - 4 =
  // 277, so it becomes 277.
  btnWarnDefault = MakeCheckBox(Frame3D1, "btnWarnDefault",
                                "Inform me when using the default editor", {780, 960, 3735, 255});
  // Where the design's face is missing, a wider one still shows the whole caption in the frame.
  btnWarnDefault->resize(
      std::min(std::max(btnWarnDefault->width(), btnWarnDefault->sizeHint().width()),
               Frame3D1->width() - btnWarnDefault->x() - 4),
      btnWarnDefault->height());
  btnOK = MakeButton(this, "btnOK", "&OK", {5160, 120, 1215, 375});
  btnOK->setDefault(true);
  btnCancel = MakeButton(this, "btnCancel", "&Cancel", {5160, 540, 1215, 375});
  btnHelp = MakeButton(this, "btnHelp", "&Help", {5160, 960, 1215, 375});
  SetHelpContextId(btnHelp, kConfigHelpContext);
  SetCancelButton(this, btnCancel);
  // The design's tab order: the buttons, then the editor's box (tab index 3) and the check box.
  setTabOrder(btnOK, btnCancel);
  setTabOrder(btnCancel, btnHelp);
  setTabOrder(btnHelp, edtDefaultEditor);
  setTabOrder(edtDefaultEditor, btnWarnDefault);
  // The tab order starts at the OK button, so the editor's box has to be given the focus
  // explicitly.
  edtDefaultEditor->setFocus();
  connect(btnOK, &QPushButton::clicked, this, &formConfig::btnOK_Click);
  connect(btnCancel, &QPushButton::clicked, this, &formConfig::reject);
  connect(btnHelp, &QPushButton::clicked, this, &formConfig::btnHelp_Click);
}

void formConfig::btnOK_Click() {
  // This is a reference into the session: both fields must be set before SaveSettings, which takes
  // no record of its own.
  SettingsRecord& settings = session_.Settings();
  SetDefaultEditorText(settings, edtDefaultEditor->text().trimmed().toStdString());
  settings.WarnDefault = btnWarnDefault->isChecked() ? -1 : 0;
  session_.SaveSettings();
  accept();
}

void formConfig::btnHelp_Click() {
  ShowHelp(btnHelp, kHelpContext);
}

}  // namespace korve
