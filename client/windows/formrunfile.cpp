/*
 * Runs one edit of a fetched document: picks the program for the local file, starts it, waits for
 * it to end and sends a changed file back to the host. The constructor starts a timer whose tick
 * runs the entire edit in EditFile, which calls the choosing, waiting and storing steps in turn.
 * The waits poll and yield, and Cancel and Done set flags which those loops read. The exchange
 * text is cleared when the edit fails or is called off, and Store sets it to the path. EditedIds
 * must hold the document's ids before Store runs.
 */
#include "windows/formrunfile.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "common/centerwindow.h"
#include "common/exchange.h"
#include "common/help.h"
#include "common/layout.h"
#include "penwright/desktop/desktop.h"
#include "session/records.h"
#include "session/session.h"
#include "windows/formassociate.h"
#include "windows/gcsmsgbx.h"
#include "windows/transfer.h"

namespace korve {
namespace {

constexpr int kWidth = 5130, kHeight = 2655;
constexpr int kRunFileHelpContext = 1100;
constexpr int kTimerMs = 1000;

QString ReturnedMessage(const QString& program) {
  return program +
         " has returned, but the document may still be open in another window of it.  When you "
         "are done editing the document, save it, close it, and press Done.  Penwright will then "
         "update the document on the server." +
         kCrLf + kCrLf + "If you would like to abort the pending document update, press Cancel.";
}

QString NoAssociationQuestion(const QString& path, const QString& editor) {
  return "There is no association for the file " + path +
         ". Would you like to setup an association now?" + kCrLf + kCrLf +
         "NOTE: Answering NO will load the document in " + editor;
}

QString StartFailedMessage(const QString& path) {
  return "The resource you requested resides in a file called " + path +
         ".  Your WIN.INI file has an association to this item, however, the application used to "
         "create it does not exist or is referenced incorrectly in the WIN.INI." +
         "\n\nIf you have an application program installed which can run such files, you can "
         "use File Manager to easiliy associate the two. See your Windows documentation for "
         "more information on associating file types with specific application programs.";
}

QString StoredMeanwhileQuestion(const DocumentDetails& now) {
  return "The document was stored on the server by " + now.modified_by + " on " + now.date +
         " at " + now.time + " while you were editing it." + kCrLf + kCrLf +
         "Do you want to replace it with your copy?";
}

QString CopyKeptMessage(const QString& path) {
  return "The document on the server was left as it is. Your copy is kept in" + kCrLf + path +
         kCrLf + "until the next edit of this document fetches the document there again.";
}

// The text after the last "." of the file's name; empty when the name has none.
QString Extension(const QString& path) {
  // Only the file's name is searched, so a dot in a folder name does not count. The name
  // report.old.doc gives doc, and a name that ends in a dot gives an empty text.
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot < 0 ? QString() : name.mid(dot + 1);
}

// The program's name for the messages: its file name, after the last "\" or "/" of the
// command's first word (the words after it may hold paths of their own).
QString ProgramName(const QString& command) {
  auto words = pw::desktop::split_command(command.toStdString());
  const QString program = words ? QString::fromStdString(words->front()) : command;
  // Without a separator both searches give -1, so the cut starts at 0 and keeps the whole word.
  const qsizetype separator = std::max(program.lastIndexOf(u'\\'), program.lastIndexOf(u'/'));
  return program.mid(separator + 1).trimmed();
}

bool SameStore(const DocumentDetails& a, const DocumentDetails& b) {
  return a.modified_by == b.modified_by && a.date == b.date && a.time == b.time;
}

}  // namespace

QString LaunchMessage(const QString& program) {
  return "Launching " + program +
         " now.  When you are done editing the document, save it, and exit the application.  "
         "Penwright will automatically update the document on the server." +
         kCrLf + kCrLf + "If you would like to abort the pending document update, press Cancel.";
}

EditedDocument& EditedIds() {
  // Windows run on the one GUI thread, so a plain static is enough.
  static EditedDocument edited;
  return edited;
}

formRunFile::formRunFile(Session& session, pw::desktop::Desktop& desktop, HostCallback* callback)
    : session_(session), desktop_(desktop), callback_(callback) {
  BuildControls();
  CenterWindow(this);
  cancelled_ = false;
  // The edit blocks until it is over, so it waits for the timer rather than running in the
  // constructor, before the window can be shown or cancelled.
  Timer1->start();
}

void formRunFile::BuildControls() {
  MakeFixedDialog(this, "formRunFile", "Editing File", kWidth, kHeight);
  SetHelpContextId(this, kRunFileHelpContext);
  ShowHelpOnF1(this);
  pnlMessage = MakePanel3D(this, "pnlMessage", QString(), Bevel::raised, {60, 60, 3375, 2535});
  pnlMessage->setWordWrap(true);
  pnlMessage->setMargin(6);
  btnCance = MakeButton(this, "btnCance", "Cancel", {3540, 60, 1515, 375});
  btnHelp = MakeButton(this, "btnHelp", "Help", {3540, 480, 1515, 375});
  SetHelpContextId(btnHelp, kRunFileHelpContext);
  // Shown only when the program has returned at once and the person says when the edit is over.
  btnDone = MakeButton(this, "btnDone", "&Done", {3540, 1020, 1515, 375});
  btnDone->setVisible(false);
  // The design makes Help the window's cancel button: Esc presses Help, not Cancel.
  SetCancelButton(this, btnHelp);
  setTabOrder(btnCance, btnHelp);
  setTabOrder(btnHelp, btnDone);
  btnCance->setFocus();
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(kTimerMs);
  connect(Timer1, &QTimer::timeout, this, &formRunFile::Timer1_Timer);
  connect(btnCance, &QPushButton::clicked, this, &formRunFile::btnCance_Click);
  connect(btnHelp, &QPushButton::clicked, this, &formRunFile::btnHelp_Click);
  connect(btnDone, &QPushButton::clicked, this, &formRunFile::btnDone_Click);
}

void formRunFile::Timer1_Timer() {
  // The timer repeats, and EditFile yields while it waits: left running, the next tick would start
  // a second edit inside the first.
  Timer1->stop();
  // Cancel pressed before the program was started: starting it now would open a document whose
  // changes are never stored.
  if (cancelled_) return End();
  // A copy: the routine passes other values through the exchange text meanwhile.
  EditFile(DialogExchange());
}

// The window stays open here; the timer's tick or the running wait loop sees the flag and ends the
// edit.
void formRunFile::btnCance_Click() {
  DialogExchange().clear();
  cancelled_ = true;
}

void formRunFile::btnDone_Click() {
  done_pressed_ = true;
}

void formRunFile::btnHelp_Click() {
  ShowHelp(btnHelp, kHelpContext);
}

// A close from the window menu counts as a cancel, which ends a wait loop. Once the routine runs,
// the exchange text is its own to set: End also comes through here after a store, and clearing the
// text then would lose the stored path.
void formRunFile::reject() {
  cancelled_ = true;
  // Closed before the routine could run: nothing was stored.
  if (!routine_running_) DialogExchange().clear();
  QDialog::reject();
}

void formRunFile::End() {
  close();
}

void formRunFile::EditFile(QString path) {
  routine_running_ = true;
  const QString extension = Extension(path);
  const std::optional<QString> command = ChooseCommand(path, extension);
  if (!command) {
    DialogExchange().clear();
    return End();
  }
  pnlMessage->setText(LaunchMessage(ProgramName(*command)));
  // Taken before the start, since a stamp taken later could already include the program's first
  // save, and the change would go unnoticed.
  const std::optional<pw::desktop::FileStamp> before = Stamp(path);
  auto started = desktop_.programs->start(command->toStdString(), path.toStdString());
  if (!started) {
    MsgBox(StartFailedMessage(path), kMsgStyleError, "Error");
    DialogExchange().clear();
    return End();
  }
  QElapsedTimer running;
  running.start();
  bool waited = WaitForProgram(**started);
  // A program that ended after 400 ms with the file unchanged leads to the wait for Done; one that
  // ran for 2001 ms, or that changed the file before it ended, skips it. Exactly 2000 ms still
  // counts as early.
  if (waited && running.elapsed() <= kEarlyReturnMs && Stamp(path) == before) {
    pnlMessage->setText(ReturnedMessage(ProgramName(*command)));
    waited = WaitForDone();
  }
  // The stamp is read afresh, as the person may have saved during the wait for Done. Two failed
  // reads compare equal, so such a file is not stored, and neither is a changed one after a
  // cancel.
  if (waited && Stamp(path) != before)
    Store(path);
  else
    DialogExchange().clear();
  End();
}

std::optional<QString> formRunFile::ChooseCommand(const QString& path, const QString& extension) {
  // A file without an extension has no entry; a profile that cannot be read has none either.
  QString association;
  if (!extension.isEmpty()) {
    auto found = desktop_.profile->GetProfileString("Extensions", extension.toStdString(), "");
    if (found) association = QString::fromStdString(*found);
  }
  if (!association.isEmpty()) {
    // "program ^.ext": the command is what stands before the caret.
    const qsizetype caret = association.indexOf(u'^');
    // The entry "write.exe ^.wri" has its caret at 10, so the first ten characters remain, the
    // blank included. An entry without a caret gets a blank added instead.
    return caret < 0 ? association + " " : association.left(caret);
  }
  const SettingsRecord& settings = session_.Settings();
  QString program = QString::fromStdString(DefaultEditorText(settings));
  // With WarnDefault at 0 the default editor is taken without a question. Otherwise Yes asks for a
  // program, No keeps the editor, and Cancel or a closed box calls the edit off. An empty answer
  // from formAssociate ends the edit too, with no fallback to the editor.
  if (settings.WarnDefault != 0) {
    const int answer =
        MsgBox(NoAssociationQuestion(path, program), kMsgStyleYesNoCancelNotice, "Document Edit");
    if (answer == kMsgYes) {
      const QString chosen = ExchangeWith<formAssociate>(extension, *desktop_.profile, session_);
      if (chosen.isEmpty()) return std::nullopt;
      program = chosen.trimmed();
    } else if (answer != kMsgNo) {
      return std::nullopt;
    }
  }
  return program + " ";
}

bool formRunFile::WaitForProgram(pw::desktop::StartedProgram& program) {
  while (program.GetModuleUsage() > 0) {
    if (cancelled_) return false;
    // The yield lets the click slots run; without it cancelled_ could not change during this loop.
    desktop_.yield->yield();
  }
  // Checked once more, because a cancel can arrive in the same yield in which the program ends.
  return !cancelled_;
}

bool formRunFile::WaitForDone() {
  btnDone->setVisible(true);
  btnDone->setDefault(true);
  btnDone->setFocus();
  while (!done_pressed_ && !cancelled_) desktop_.yield->yield();
  // The edit is over, so Done takes no more presses while the upload goes on. When both buttons
  // were pressed, the cancel wins.
  btnDone->setEnabled(false);
  return !cancelled_;
}

std::optional<pw::desktop::FileStamp> formRunFile::Stamp(const QString& path) {
  auto stamp = desktop_.stamps->stamp(path.toStdString());
  if (!stamp) return std::nullopt;
  return *stamp;
}

void formRunFile::Store(const QString& path) {
  if (!StoredMeanwhileConfirmed(path)) {
    DialogExchange().clear();
    return;
  }
  const EditedDocument& edited = EditedIds();
  const TransferOutcome stored =
      StoreDocument(session_, {this, callback_}, path, edited.group_id, edited.document_id);
  if (stored.Done()) {
    MsgBox("Document updated successfully!", kMsgStyleNotice, "Update");
    DialogExchange() = path;
    return;
  }
  // The person's own cancel of the upload needs no message.
  if (!stored.Cancelled())
    MsgBox("There was an error updating the document!", kMsgStyleError, "Error");
  DialogExchange().clear();
}

bool formRunFile::StoredMeanwhileConfirmed(const QString& path) {
  const EditedDocument& edited = EditedIds();
  // Without details from the fetch there is nothing to compare with, so the store goes ahead
  // unasked.
  if (!edited.fetched) return true;
  // A document whose details cannot be read now is left to the store to refuse.
  const QString reply = QString::fromStdString(
      session_.Query(("sa:docinfo " + edited.group_id + " " + edited.document_id).toStdString()));
  if (reply.isEmpty()) return true;
  const DocumentDetails now = DocumentDetails::Parse(reply);
  if (SameStore(now, *edited.fetched)) return true;
  if (MsgBox(StoredMeanwhileQuestion(now), kMsgStyleYesNoWarning, "Document Edit") == kMsgYes)
    return true;
  // Store clears the exchange text after this, so the message is where the person learns the path
  // of the kept copy.
  MsgBox(CopyKeptMessage(path), kMsgStyleNotice, "Document Edit");
  return false;
}

}  // namespace korve
