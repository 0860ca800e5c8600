// The client's own file dialog, fdlgopen, and the file dialog routine that drives it through
// the program's file dialog request. The person picks a local file to download to or to
// upload, or a program; the folder of the last pick is remembered on the host per remember key
// ("DnlDoc", "UpdDoc", "AppPath").
#pragma once

#include <QDialog>
#include <QString>
#include <filesystem>
#include <vector>

#include "common/filedialogrequest.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace korve {

class Session;

// The error values that the routine raises through the library's rterr.
inline constexpr int kFileDialogCancelled = 32755;
inline constexpr int kFileDialogInvalidName = 20477;

// The file dialog routine. With a remember key it starts in the folder remembered for it on the
// host (else at the root of the place that holds the current folder) and stores the folder of
// the chosen file there. A proposed name that is not valid raises "Invalid file name!" before
// the dialog is shown; a cancel raises "Cancel was selected." when the request's cancel error is
// set. Both are raised through the library's rterr, so they arrive as
// pw::clientlib::LibraryError, which the caller catches and which ends its action. `places`
// are what the drive list offers.
void FileDialog(Session& session, const QString& remember_key,
                const std::vector<std::filesystem::path>& places);
void FileDialog(Session& session, const QString& remember_key);

class fdlgopen : public QDialog {
  Q_OBJECT

 public:
  fdlgopen(FileDialogRequest& request, std::vector<std::filesystem::path> places);

  // Shows `folder` with the files that match `patterns` (the selected type's when empty).
  void ShowFolder(const QString& folder, const QString& patterns = {});
  // Puts the proposed name into the name box, its text selected.
  void ProposeName(const QString& name);
  QString Folder() const { return folder_; }

 public slots:
  void reject() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void OkClick();
  void FileChosen(QListWidgetItem* item);
  void FolderChosen(QListWidgetItem* item);
  void DriveChosen(int index);
  void TypeChosen(int index);

 private:
  void BuildControls();
  void FillTypes();
  void FillFolders();
  void FillFiles();
  void ShowPlace();
  void Accept(const QString& full, const QString& name);
  // A message of the dialog (style 48, the dialog's caption); then the name box is selected.
  void Warn(const QString& text);
  void SelectName();
  QString TypePatterns() const;

  FileDialogRequest& request_;
  std::vector<std::filesystem::path> places_;
  QString folder_;
  QString patterns_;  // the files shown: the selected type's patterns, or a typed pattern

  QLineEdit* filename = nullptr;
  QListWidget* filelist = nullptr;
  QComboBox* filtdescs = nullptr;
  QLabel* curdirec = nullptr;
  QListWidget* direclist = nullptr;
  QComboBox* drivelist = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
};

}  // namespace korve
