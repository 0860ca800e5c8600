/*
 * Lets the person tie a program to a file extension and hands that program back. The text work
 * stands in free functions: ExtensionPrograms walks the win.ini text and cuts each value down with
 * FirstCommandWord, while CommandWord quotes a browsed path so that FirstCommandWord would return
 * it whole. The window copies the extension out of the dialog exchange text first, because OK and
 * reject both overwrite that text. The list and the browse only fill edtAssociateWith; btnOk_Click
 * reads the box and writes to the profile.
 */
#include "windows/formassociate.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>

#include "common/centerwindow.h"
#include "common/exchange.h"
#include "common/filedialogrequest.h"
#include "common/help.h"
#include "common/layout.h"
#include "penwright/clientlib/library.h"
#include "penwright/desktop/profile_file.h"
#include "windows/fdlgopen.h"
#include "windows/gcsmsgbx.h"

namespace korve {
namespace {

constexpr int kWidth = 6570, kHeight = 3960;
constexpr int kAssociateHelpContext = 1200;
constexpr const char* kExtensions = "Extensions";
// Programs here have no extension of their own: the browse lists every file.
constexpr const char* kProgramFilter = "Applications|*|";

bool IsBlank(QChar c) {
  return c == u' ' || c == u'\t';
}

}  // namespace

// Skips everything up to the section header, then reads until the next header. A line
// "txt=edit.exe ^.txt" has the value "edit.exe ^.txt" and yields "edit.exe". A second section of
// the same name further down is not reached.
QStringList ExtensionPrograms(const QString& win_ini) {
  QStringList programs;
  bool inside = false;
  for (const QString& line : win_ini.split(u'\n')) {
    const QString text = QString(line).remove(u'\r');
    if (!inside) {
      inside = text.trimmed().toUpper() == "[EXTENSIONS]";
      continue;
    }
    // A bracket in the first column ends the section; an indented one is merely skipped below.
    if (text.startsWith(u'[')) break;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u'[')) continue;
    const qsizetype equals = trimmed.indexOf(u'=');
    const QString value = equals < 0 ? QString() : trimmed.mid(equals + 1).trimmed();
    const QString program = FirstCommandWord(value);
    if (!programs.contains(program, Qt::CaseInsensitive)) programs << program;
  }
  return programs;
}

// A small scanner: `quote` holds the open quote character, or null outside quotes. A backslash
// escapes the next character only outside quotes. For "'my app' ^.txt" the blank inside the quotes
// is passed over and the result is "'my app'". A quote that is never closed makes the whole
// command one word, and a leading blank gives an empty one.
QString FirstCommandWord(const QString& command) {
  QChar quote;
  for (qsizetype i = 0; i < command.size(); ++i) {
    const QChar c = command[i];
    if (!quote.isNull()) {
      if (c == quote) quote = QChar();
    } else if (c == u'\'' || c == u'"') {
      quote = c;
    } else if (c == u'\\' && i + 1 < command.size()) {
      ++i;  // an escaped blank or quote belongs to the word
    } else if (IsBlank(c)) {
      return command.left(i);
    }
  }
  return command;
}

// A backslash also calls for quotes, since FirstCommandWord would take a bare one as an escape. An
// empty path becomes '' and so still counts as a word.
QString CommandWord(const QString& path) {
  const bool plain = std::none_of(path.begin(), path.end(), [](QChar c) {
    return IsBlank(c) || c == u'\'' || c == u'"' || c == u'\\';
  });
  if (plain && !path.isEmpty()) return path;
  // In single quotes everything stands as it is, except the single quote itself, which
  // closes them, stands in double quotes and opens them again.
  return "'" + QString(path).replace("'", "'\"'\"'") + "'";
}

formAssociate::formAssociate(pw::desktop::ProfileFile& profile, Session& session)
    : profile_(profile), session_(session), extension_(DialogExchange()) {
  // The label was built with a placeholder caption, so it is resized once the real one is set.
  BuildControls();
  lblAssociate->setText("Associate " + extension_.trimmed().toUpper() + " files with:");
  lblAssociate->adjustSize();
  FillPrograms();
  CenterWindow(this);
}

void formAssociate::BuildControls() {
  MakeFixedDialog(this, "formAssociate", "Current File Associations", kWidth, kHeight);
  SetHelpContextId(this, kAssociateHelpContext);
  ShowHelpOnF1(this);
  lblAssociate = MakeLabel(this, "lblAssociate", "Files with Extension:", {180, 180, 1425, 195});
  edtAssociateWith = MakePanelField(this, "edtAssociateWith", {180, 420, 4815, 315});
  lstFiles = MakeList(this, "lstFiles", {360, 730, 4695, 2895}, ListOrder::sorted);
  btnOk = MakeButton(this, "btnOk", "&OK", {5220, 120, 1215, 375});
  btnOk->setDefault(true);
  btnCancel = MakeButton(this, "btnCancel", "&Cancel", {5220, 540, 1215, 375});
  btnBrowse = MakeButton(this, "btnBrowse", "&Browse...", {5220, 1080, 1215, 375});
  btnHelp = MakeButton(this, "btnHelp", "&Help", {5220, 1500, 1215, 375});
  SetHelpContextId(btnHelp, kAssociateHelpContext);
  SetCancelButton(this, btnCancel);
  // The design puts Help first in the tab order.
  setTabOrder(btnHelp, edtAssociateWith);
  setTabOrder(edtAssociateWith, lstFiles);
  setTabOrder(lstFiles, btnOk);
  setTabOrder(btnOk, btnCancel);
  setTabOrder(btnCancel, btnBrowse);
  edtAssociateWith->setFocus();
  connect(btnOk, &QPushButton::clicked, this, &formAssociate::btnOk_Click);
  connect(btnCancel, &QPushButton::clicked, this, &formAssociate::reject);
  connect(btnBrowse, &QPushButton::clicked, this, &formAssociate::btnBrowse_Click);
  connect(btnHelp, &QPushButton::clicked, this, &formAssociate::btnHelp_Click);
  connect(lstFiles, &QListWidget::itemClicked, this, &formAssociate::lstFiles_Click);
  // itemClicked alone would miss the arrow keys, and currentItemChanged alone would miss a click
  // on the current row after the box was typed over.
  connect(lstFiles, &QListWidget::currentItemChanged, this, &formAssociate::lstFiles_Click);
}

void formAssociate::FillPrograms() {
  // A win.ini that cannot be read lists nothing; the window still takes a typed program.
  auto text = profile_.ReadText();
  if (!text) return;
  lstFiles->addItems(ExtensionPrograms(QString::fromStdString(*text)));
}

void formAssociate::lstFiles_Click(QListWidgetItem* item) {
  // The current item can become null, for instance when the list is emptied; the typed text then
  // stays.
  if (item) edtAssociateWith->setText(item->text());
}

void formAssociate::btnBrowse_Click() {
  FileDialogRequest& request = FileRequest();
  request.CancelError = true;
  request.DefaultExt = "EXE";
  request.DialogTitle = "Application to Run";
  request.Filter = kProgramFilter;
  request.Flags = kFileMustExist;
  // Cancelling arrives here as an error because CancelError is set. It is passed over in silence,
  // other errors are shown, and either way the box keeps its text.
  try {
    FileDialog(session_, "AppPath");
  } catch (const pw::clientlib::LibraryError& error) {
    if (error.value() != kFileDialogCancelled)
      MsgBox(QString::fromStdString(error.what()), kMsgStyleError, "Error");
    return;
  }
  edtAssociateWith->setText(CommandWord(request.FileName));
}

void formAssociate::btnOk_Click() {
  const QString program = edtAssociateWith->text().trimmed();
  // A blank program or a file without an extension makes no association: it would name no
  // program, or stand for every file without an extension.
  if (!program.isEmpty() && !extension_.trimmed().isEmpty()) {
    // For extension "txt" and program "edit" the value written is "edit ^.txt". A failed write is
    // reported, yet the window still closes and returns the program.
    auto written = profile_.WriteProfileString(kExtensions, extension_.toStdString(),
                                               (program + " ^." + extension_).toStdString());
    if (!written)
      MsgBox("The association could not be saved.\r\n" +
                 QString::fromStdString(written.error().message),
             kMsgStyleError, "Error");
  }
  DialogExchange() = edtAssociateWith->text();
  accept();
}

void formAssociate::reject() {
  // The exchange text still holds the extension that came in, so without this the caller would
  // read it as the chosen program.
  DialogExchange().clear();
  QDialog::reject();
}

void formAssociate::btnHelp_Click() {
  ShowHelp(btnHelp, kHelpContext);
}

}  // namespace korve
