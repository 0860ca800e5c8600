// A started client for the tests of the document work: its library, its main window with the
// desktop services of the test (win.ini in the client's own configuration folder, the real
// program starter and file stamps, a short yield), and the steps a person takes to choose a
// document.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

#include "gui_support.h"
#include "penwright/clientlib/library.h"
#include "penwright/desktop/desktop.h"
#include "test_host.h"
#include "windows/formmain.h"

namespace korve::testing {

// The real desktop services, with win.ini in `windows_directory`.
pw::desktop::Desktop TestDesktop(const QString& windows_directory);

struct Client {
  std::unique_ptr<pw::clientlib::ClientLibrary> library;
  std::unique_ptr<formMain> window;
  QString config;  // the client's configuration folder: the Windows directory, with win.ini
  QString home;    // what the library names as the home folder
  bool loaded = false;

  QListWidget* Groups() const { return Child<QListWidget>(window.get(), "lstGroups"); }
  QListWidget* Documents() const { return Child<QListWidget>(window.get(), "lstDocuments"); }
  QString Panel(const char* name) const { return Child<QLabel>(window.get(), name)->text(); }
  void Click(const char* button) const { Child<QPushButton>(window.get(), button)->click(); }
  // Chooses the group and waits until all of its documents are listed.
  bool ChooseGroup(const QString& group) const;
  // Chooses the group, waits for its documents, chooses the document and waits for its details
  // and for the end of the group's listing.
  bool Choose(const QString& group, const QString& document) const;
  QString WinIni() const { return config + "/win.ini"; }
};

Client StartClient(const TestHost& host, const QString& client);

// An answer to a modal window that may not come: given up when it goes out of scope, so that
// it neither answers a later window nor writes to what has gone.
class Pending {
 public:
  explicit Pending(QPointer<QTimer> timer) : timer_(std::move(timer)) {}
  ~Pending();
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

 private:
  QPointer<QTimer> timer_;
};

// Answers the next file dialog: `name` into the name box, then OK. What the name box held when
// the dialog showed goes to `proposed`.
QPointer<QTimer> AnswerFileDialog(const QString& name, QString* proposed = nullptr);
// Cancels the next file dialog.
QPointer<QTimer> CancelFileDialog();

// Writes `text` to `file`, making its folder; true when all of it was written.
bool WriteFile(const QString& file, const QByteArray& text);
QByteArray ReadFile(const QString& file);

// The catalogue as the host has it, seen and changed through a library of its own while the
// client under test runs: what reached the host, and changes made by someone else meanwhile.
class HostView {
 public:
  // `client` needs a stored token (TestHost::StoreToken).
  HostView(const TestHost& host, const QString& client);
  ~HostView();
  bool Connected() const { return library_ != nullptr; }

  QString Details(const QString& group, const QString& document);  // "sa:docinfo"
  QString Group(const QString& group);                             // "sa:getgrp"
  // The document ids of the group, and the group ids, in the host's order.
  QStringList Documents(const QString& group);
  QStringList Groups();
  // A change; true when the host answered "OK".
  bool Put(const QString& command, const QString& data);
  bool AddDocument(const QString& group, const QString& document, const QString& title,
                   const QString& server_path);

 private:
  QString Query(const QString& text);
  std::unique_ptr<pw::clientlib::ClientLibrary> library_;
};

// The document's details as the host has them now, read through a library of `client`.
QString HostDetails(const TestHost& host, const QString& client, const QString& group,
                    const QString& document);

}  // namespace korve::testing
