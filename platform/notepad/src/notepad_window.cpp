/*
 * Builds the editor window and moves one file between disk and the text widget. Open decodes the
 * bytes and remembers the path and line-end style, which Save uses to encode the text again. The
 * document's modified flag ties the rest together: Open and a successful Save clear it, the title
 * mark follows it, and closeEvent asks only when it is set.
 */
#include "notepad_window.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>

#include "byte_text.h"
#include "penwright/base/ini_file.h"
#include "penwright/base/replaced_file.h"

namespace pw::notepad {
namespace {

constexpr const char* kProgramName = "Penwright Notepad";

}  // namespace

NotepadWindow::NotepadWindow() {
  setObjectName("frmNotepad");
  edtText = new QPlainTextEdit(this);
  edtText->setObjectName("edtText");
  edtText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  setCentralWidget(edtText);

  QMenu* file = menuBar()->addMenu("&File");
  QAction* save = file->addAction("&Save", this, &NotepadWindow::Save);
  save->setObjectName("mnuSave");
  save->setShortcut(QKeySequence::Save);
  QAction* exit = file->addAction("E&xit", this, &QWidget::close);
  exit->setObjectName("mnuExit");
  exit->setShortcut(QKeySequence::Quit);

  connect(edtText->document(), &QTextDocument::modificationChanged, this,
          &QWidget::setWindowModified);
  resize(720, 540);
  ShowTitle();
}

pw::Expected<void, QString> NotepadWindow::Open(const QString& file) {
  QFile in(file);
  QByteArray bytes;
  if (in.exists()) {
    if (QFileInfo(file).isDir() || !in.open(QIODevice::ReadOnly))
      return pw::unexpected("Cannot open " + file + ": " +
                            (QFileInfo(file).isDir() ? "it is a folder" : in.errorString()));
    bytes = in.readAll();
    // readAll also returns what it got before an error, so without this check a partly read file
    // could be shown and later saved over the whole one.
    if (in.error() != QFileDevice::NoError)
      return pw::unexpected("Cannot read " + file + ": " + in.errorString());
  }
  // No member changes before this point, so a failed Open leaves the window as it was. A missing
  // file arrives here as empty bytes, which decode to crlf false, so its first save writes LF.
  const DecodedText decoded = DecodeBytes(bytes);
  file_ = file;
  crlf_ = decoded.crlf;
  edtText->setPlainText(decoded.text);
  edtText->document()->setModified(false);
  ShowTitle();
  return {};
}

bool NotepadWindow::Save() {
  // Raw text, because toPlainText would turn no-break spaces into plain ones and so change the
  // file.
  const QByteArray bytes = EncodeText(edtText->document()->toRawText(), crlf_);
  const std::filesystem::path path = file_.toStdString();
  auto written = pw::write_file_atomically(path, std::string_view(bytes.constData(), bytes.size()),
                                           pw::replaced_file_mode(path));
  if (!written) {
    QMessageBox box(QMessageBox::Warning, kProgramName,
                    QString::fromStdString(written.error().message), QMessageBox::Ok, this);
    box.setObjectName("msgSaveFailed");
    box.exec();
    return false;
  }
  edtText->document()->setModified(false);
  return true;
}

void NotepadWindow::closeEvent(QCloseEvent* event) {
  if (!edtText->document()->isModified()) return event->accept();
  QMessageBox box(QMessageBox::Question, kProgramName,
                  "Do you want to save the changes to " + QFileInfo(file_).fileName() + "?",
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
  box.setObjectName("msgSaveChanges");
  box.setDefaultButton(QMessageBox::Save);
  const int answer = box.exec();
  // Save returns false when writing fails, and the window then stays open with its changes, as on
  // Cancel.
  if (answer == QMessageBox::Discard || (answer == QMessageBox::Save && Save()))
    event->accept();
  else
    event->ignore();
}

void NotepadWindow::ShowTitle() {
  const QString name = file_.isEmpty() ? QString("Untitled") : QFileInfo(file_).fileName();
  // Qt shows "[*]" as an asterisk while the window is marked modified and as nothing otherwise.
  setWindowTitle(name + "[*] - " + kProgramName);
}

}  // namespace pw::notepad
