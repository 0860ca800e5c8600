/*
 * Starts the client under test against a running TestHost and drives its main window as a person
 * would, waiting in the event loop for the host's answers. StartClient builds library, window and
 * desktop in that order; Client's methods then pick list entries by id and wait until the listing
 * has ended. Modal dialogs are answered by timers set up beforehand, which Pending cancels.
 * HostView and HostDetails ask the host through separate libraries, so a test can compare the
 * window with what the host really holds.
 */
#include "client_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "common/listentry.h"
#include "common/text.h"

namespace korve::testing {
namespace {

// The limit holds for each wait by itself; Choose makes three in a row and can take up to 60
// seconds before it fails.
constexpr int kWaitMs = 20000;

// Waits for an entry whose TAB-separated field number `item`, counted from 0, equals id, then
// makes it current. Callers pass 1 for groups and 2 for documents: in "Minutes, G1, D1, path"
// field 2 is "D1".
bool ChooseEntry(QListWidget* list, const QString& id, int item) {
  const bool listed = QTest::qWaitFor(
      [&] {
        for (int row = 0; row < list->count(); ++row)
          if (Item(EntryText(list->item(row)), item) == id) return true;
        return false;
      },
      kWaitMs);
  if (!listed) return false;
  // The wait only tells that the entry exists, so its row is looked up afresh here. Making a row
  // current that already is current sends no change signal.
  for (int row = 0; row < list->count(); ++row)
    if (Item(EntryText(list->item(row)), item) == id) {
      list->setCurrentRow(row);
      return true;
    }
  return false;
}

}  // namespace

pw::desktop::Desktop TestDesktop(const QString& windows_directory) {
  pw::desktop::Desktop desktop;
  desktop.profile =
      std::make_unique<pw::desktop::IniProfileFile>((windows_directory + "/win.ini").toStdString());
  // The client's own programs (penwright-notepad) stand beside the test programs.
  desktop.programs = pw::desktop::make_program_starter(
      QFileInfo(QCoreApplication::applicationFilePath()).path().toStdString());
  desktop.stamps = std::make_unique<pw::desktop::DiskFileStamps>();
  desktop.yield = std::make_unique<pw::desktop::EventLoopYielder>(std::chrono::milliseconds(20));
  return desktop;
}

bool Client::ChooseGroup(const QString& group) const {
  if (!ChooseEntry(Groups(), group, 1)) return false;
  // A handle equal to kNoRequest is taken as the end of the group's listing.
  return QTest::qWaitFor([&] { return window->DocumentListingHandle() == kNoRequest; }, kWaitMs);
}

bool Client::Choose(const QString& group, const QString& document) const {
  if (!ChooseEntry(Groups(), group, 1)) return false;
  if (!ChooseEntry(Documents(), document, 2)) return false;
  // The details of the chosen document, not those of the first one that was selected, and
  // the whole list of the group's documents.
  return QTest::qWaitFor(
      [&] {
        QListWidgetItem* current = Documents()->currentItem();
        // The wait needs some text in pnlTitle, so it runs out for a document that leaves that
        // panel empty.
        return current && Item(EntryText(current), 2) == document && !Panel("pnlTitle").isEmpty() &&
               window->DocumentListingHandle() == kNoRequest;
      },
      kWaitMs);
}

Client StartClient(const TestHost& host, const QString& client) {
  Client started;
  const pw::clientlib::Settings settings = host.ClientSettings(client);
  started.config = QString::fromStdString(settings.config_dir.string());
  started.home = QString::fromStdString(settings.home_dir.string());
  started.library = pw::clientlib::make_library(settings);
  // The window works on the library by reference. Client declares library before window, so the
  // window is destroyed first, and moving a Client leaves the library object where it is.
  started.window = std::make_unique<formMain>(*started.library);
  started.window->SetDesktop(TestDesktop(started.config));
  // The desktop is already the test's own when Load runs. A failed Load still returns the window,
  // unshown, with loaded false for the test to check.
  started.loaded = started.window->Load();
  if (started.loaded) started.window->show();
  return started;
}

Pending::~Pending() {
  // The QPointer is null once the timer has been deleted, and then nothing is left to cancel.
  // Otherwise stop() comes first, because deleteLater() acts only when the event loop runs again.
  if (!timer_) return;
  timer_->stop();
  timer_->deleteLater();
}

QPointer<QTimer> AnswerFileDialog(const QString& name, QString* proposed) {
  return AnswerModal("fdlgopen", [name, proposed](QWidget* dialog) {
    auto* box = Child<QLineEdit>(dialog, "filename");
    // Read before setText overwrites the box. The variable behind `proposed` must outlive the
    // timer, which a Pending declared after it ensures.
    if (proposed) *proposed = box->text();
    box->setText(name);
    Child<QPushButton>(dialog, "btnOK")->click();
  });
}

QPointer<QTimer> CancelFileDialog() {
  return AnswerModal("fdlgopen",
                     [](QWidget* dialog) { Child<QPushButton>(dialog, "btnCancel")->click(); });
}

bool WriteFile(const QString& file, const QByteArray& text) {
  if (!QDir().mkpath(QFileInfo(file).path())) return false;
  QFile out(file);
  // Comparing with the full size catches a short write as well as the -1 of a failed one.
  return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(text) == text.size();
}

QByteArray ReadFile(const QString& file) {
  QFile in(file);
  // A file that cannot be opened and an empty file both give an empty result.
  return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

HostView::HostView(const TestHost& host, const QString& client) : library_(host.Connect(client)) {}

HostView::~HostView() {
  if (library_) library_->freeup();
}

QString HostView::Query(const QString& text) {
  // Without a connection this looks like a rejected request; tests tell the two apart with
  // Connected().
  return library_ ? QString::fromStdString(library_->sreadpkv(text.toStdString())) : QString();
}

QString HostView::Details(const QString& group, const QString& document) {
  return Query("sa:docinfo " + group + " " + document);
}

QString HostView::Group(const QString& group) {
  return Query("sa:getgrp " + group);
}

// Each listing step names the entry it follows; the host rejects the step after the last.
QStringList HostView::Documents(const QString& group) {
  QStringList ids;
  // For group G1 the first request is "sa:doclist G1"; if its reply has D1 in field 2, the next is
  // "sa:doclist G1 D1", and so on until a reply is empty. The step runs after the id was added, so
  // ids.back() always exists.
  for (QString reply = Query("sa:doclist " + group); !reply.isEmpty();
       reply = Query("sa:doclist " + group + " " + ids.back()))
    ids << Item(reply, 2);
  return ids;
}

QStringList HostView::Groups() {
  QStringList ids;
  for (QString reply = Query("sa:grplst"); !reply.isEmpty();
       reply = Query("sa:grplst " + ids.back()))
    ids << reply.section(u'|', 1);
  // Listing replies for groups split at bars and carry the id second: "Plans|PLANS|" would give
  // "PLANS".
  return ids;
}

bool HostView::Put(const QString& command, const QString& data) {
  if (!library_) return false;
  const std::string block = data.toStdString();
  return library_->swrtdpkv(command.toStdString(), -1, block.c_str()) == "OK";
}

bool HostView::AddDocument(const QString& group, const QString& document, const QString& title,
                           const QString& server_path) {
  // The two empty strings are description and keywords; they keep the server path in sixth place,
  // where DocumentData expects it.
  return Put("sa:adddoc", QStringList{group, document, title, "", "", server_path}.join(u'\t'));
}

QString HostDetails(const TestHost& host, const QString& client, const QString& group,
                    const QString& document) {
  // Unlike HostView, each call connects and releases a library of its own. An empty text means no
  // connection or a rejected request.
  auto library = host.Connect(client);
  if (!library) return {};
  const std::string reply =
      library->sreadpkv(("sa:docinfo " + group + " " + document).toStdString());
  library->freeup();
  return QString::fromStdString(reply);
}

}  // namespace korve::testing
