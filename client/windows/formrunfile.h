// formRunFile: the waiting window of an edit. A second after it opens it finds the program for
// the fetched file (the association of its extension in win.ini, else the default editor,
// after a question when the person wants one), starts it with the file and waits until the
// program has ended; a file changed meanwhile is stored back on the host. Cancel abandons the
// store. The dialog exchange text brings the local file in and, on the way back, is non-empty
// only when the document was stored.
#pragma once

#include <QDialog>
#include <QString>
#include <QtGlobal>
#include <optional>

#include "penwright/desktop/file_stamp.h"
#include "session/catalogue.h"

class QLabel;
class QPushButton;
class QTimer;

namespace pw::desktop {
struct Desktop;
class StartedProgram;
}  // namespace pw::desktop

namespace korve {

class HostCallback;
class Session;

// The document an edit was started on: its ids, and its details as the fetch began, so that a
// store by someone else meanwhile is noticed before it is overwritten.
struct EditedDocument {
  QString group_id;
  QString document_id;
  std::optional<DocumentDetails> fetched;  // none when they could not be read
};
EditedDocument& EditedIds();

// What the waiting window says once it has launched `program`.
QString LaunchMessage(const QString& program);

// A program that ends this soon after its start, leaving the file unchanged, has most likely
// handed the file to a copy of itself that was already open, which the client cannot see.
inline constexpr qint64 kEarlyReturnMs = 2000;

class formRunFile : public QDialog {
  Q_OBJECT

 public:
  formRunFile(Session& session, pw::desktop::Desktop& desktop, HostCallback* callback);

  // The edit routine for the local file `path`; the window's timer starts it.
  void EditFile(QString path);

 public slots:
  // The window is closed, by the routine or by the person from its window menu.
  void reject() override;

 private slots:
  void Timer1_Timer();
  void btnCance_Click();
  void btnDone_Click();
  void btnHelp_Click();

 private:
  void BuildControls();
  // The command that opens files with `extension`; empty when the person called the edit off.
  std::optional<QString> ChooseCommand(const QString& path, const QString& extension);
  // Waits while the program's usage count is above 0; false when cancelled.
  bool WaitForProgram(pw::desktop::StartedProgram& program);
  // Waits for Done after a program that returned at once; false when cancelled.
  bool WaitForDone();
  std::optional<pw::desktop::FileStamp> Stamp(const QString& path);
  void Store(const QString& path);
  bool StoredMeanwhileConfirmed(const QString& path);
  void End();

  Session& session_;
  pw::desktop::Desktop& desktop_;
  HostCallback* callback_;
  bool cancelled_ = false;
  bool done_pressed_ = false;
  bool routine_running_ = false;

  QLabel* pnlMessage = nullptr;
  QPushButton* btnCance = nullptr;
  QPushButton* btnHelp = nullptr;
  QPushButton* btnDone = nullptr;
  QTimer* Timer1 = nullptr;
};

}  // namespace korve
