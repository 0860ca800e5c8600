// penwright-notepad's window: one plain-text file, opened, edited and saved with Ctrl+S; it
// asks before it closes with changes that are not saved. The file's bytes are kept as they
// were wherever the text was not changed.
#pragma once

#include <QMainWindow>
#include <QString>

#include "penwright/base/expected.h"

class QPlainTextEdit;

namespace pw::notepad {

class NotepadWindow : public QMainWindow {
  Q_OBJECT

 public:
  NotepadWindow();

  // Opens `file`; a file that does not exist yet opens empty and is made by the first save.
  pw::Expected<void, QString> Open(const QString& file);
  // Writes the text to the file (a new file renamed over the old one); tells the person and
  // returns false when it cannot.
  bool Save();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void ShowTitle();

  QPlainTextEdit* edtText = nullptr;
  QString file_;
  bool crlf_ = false;
};

}  // namespace pw::notepad
