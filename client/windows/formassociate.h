// formAssociate: asked during an edit for a file extension that has no program associated in
// win.ini. The person types a program, picks one of the programs already associated with other
// extensions, or browses for one; OK writes the association into the "Extensions" section and
// returns the program in the dialog exchange text, Cancel returns an empty text.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace pw::desktop {
class ProfileFile;
}

namespace korve {

class Session;

// The programs of the "Extensions" section of a win.ini text, in the order they stand, each
// once whatever its letter case: of each line the first word after its first "=" (empty for a
// line without one). Lines of other sections are not read.
QStringList ExtensionPrograms(const QString& win_ini);

// The first word of a command, up to the first blank outside quotes, its quotes kept, so that
// it is still a command of its own.
QString FirstCommandWord(const QString& command);

// A program's path as one word of a command: quoted when it holds a blank or a quote.
QString CommandWord(const QString& path);

class formAssociate : public QDialog {
  Q_OBJECT

 public:
  // The extension comes in the dialog exchange text.
  formAssociate(pw::desktop::ProfileFile& profile, Session& session);

 private slots:
  void btnOk_Click();
  void btnBrowse_Click();
  void btnHelp_Click();
  void lstFiles_Click(QListWidgetItem* item);

 public slots:
  // Cancel, Esc and the window menu's Close: nothing chosen.
  void reject() override;

 private:
  void BuildControls();
  void FillPrograms();

  pw::desktop::ProfileFile& profile_;
  Session& session_;
  QString extension_;

  QLabel* lblAssociate = nullptr;
  QLineEdit* edtAssociateWith = nullptr;
  QListWidget* lstFiles = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnBrowse = nullptr;
  QPushButton* btnHelp = nullptr;
};

}  // namespace korve
