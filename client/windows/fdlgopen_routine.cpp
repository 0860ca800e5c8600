// The file dialog routine: it prepares fdlgopen from the program's file dialog request, shows
// it, and keeps the chosen file's folder on the host for the remember key.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <string>

#include "common/centerwindow.h"
#include "penwright/desktop/places.h"
#include "session/session.h"
#include "windows/fdlgopen.h"
#include "windows/fdlgopen_check.h"

namespace korve {
namespace {

constexpr const char* kRememberRequest = "(h=n)saul:GCSFDLG.I;";

// The hourglass from the start of the routine until the dialog appears.
class Hourglass {
 public:
  Hourglass() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~Hourglass() { Restore(); }
  void Restore() {
    if (shown_) QApplication::restoreOverrideCursor();
    shown_ = false;
  }

 private:
  bool shown_ = true;
};

// The root of the place that holds the current folder: what the root of the current drive is
// on this desktop.
QString RootOfCurrentPlace(const std::vector<std::filesystem::path>& places) {
  const QString current = QDir::currentPath();
  QString root = "/";
  for (const auto& place : places) {
    const QString text = QString::fromStdString(place.string());
    if ((current == text || current.startsWith(text + "/")) && text.size() > root.size())
      root = text;
  }
  return root;
}

// A trailing "." goes, except from the names "." and "..".
QString WithoutTrailingPeriod(QString name) {
  const QString last = name.mid(name.lastIndexOf(u'/') + 1);
  if (name.endsWith(u'.') && last != "." && last != "..") name.chop(1);
  return name;
}

[[noreturn]] void Raise(Session& session, int value, const char* message) {
  session.library().rterr(value, message);
  // The library's rterr throws; one that returned must still end the caller's action.
  throw pw::clientlib::LibraryError(value, message);
}

}  // namespace

void FileDialog(Session& session, const QString& remember_key) {
  FileDialog(session, remember_key, pw::desktop::standard_places());
}

void FileDialog(Session& session, const QString& remember_key,
                const std::vector<std::filesystem::path>& places) {
  FileDialogRequest& request = FileRequest();
  Hourglass hourglass;
  const std::string remember = kRememberRequest + remember_key.toStdString();
  if (!remember_key.isEmpty()) {
    const QString stored = QString::fromStdString(session.Query(remember));
    request.InitDir = stored.isEmpty() ? RootOfCurrentPlace(places) : stored;
  }
  if (request.Flags & kFileMustExist) request.Flags |= kFilePathMustExist;

  fdlgopen dialog(request, places);
  // The start: the initial folder (or its folder and pattern), else the current folder; a
  // proposed folder or pattern goes first.
  const NameCheck initial = CheckName(request.InitDir, QDir::currentPath());
  QString folder = QDir::currentPath(), pattern;
  if (initial.kind == NameKind::directory) folder = initial.full;
  if (initial.kind == NameKind::pattern) folder = initial.folder, pattern = initial.name;

  const QString proposed = WithoutTrailingPeriod(request.FileName.trimmed());
  QString proposed_name;
  if (!proposed.isEmpty()) {
    const NameCheck check = CheckName(proposed, QDir::currentPath());
    switch (check.kind) {
      case NameKind::invalid:
        hourglass.Restore();
        Raise(session, kFileDialogInvalidName, "Invalid file name!");
      case NameKind::directory:
        folder = check.full, pattern.clear();
        break;
      case NameKind::pattern:
      case NameKind::pattern_no_folder:
        folder = check.kind == NameKind::pattern ? check.folder : folder;
        pattern = check.name;
        break;
      case NameKind::no_file:
      case NameKind::read_only_file:
      case NameKind::file:
        proposed_name = proposed;
        break;
      case NameKind::no_path:
        break;
    }
  }
  dialog.ShowFolder(folder, pattern);
  dialog.ProposeName(proposed_name.isEmpty() ? pattern : proposed_name);

  CenterWindow(&dialog);
  hourglass.Restore();
  const bool chosen = dialog.exec() == QDialog::Accepted;
  if (!chosen) {
    request.Cancelled = true;
    if (request.CancelError) Raise(session, kFileDialogCancelled, "Cancel was selected.");
    return;
  }
  if (!remember_key.isEmpty()) {
    const QString chosen_folder = QFileInfo(request.FileName).path();
    session.Put(remember,
                (chosen_folder.endsWith(u'/') ? chosen_folder : chosen_folder + "/").toStdString());
  }
}

}  // namespace korve
