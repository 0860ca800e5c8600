// korve_screenshots OUTDIR [GROUP]: takes every window of the client, as the X server shows it
// (with the window manager's frame and caption), to PNG files in OUTDIR, connected to a
// running host through the DEFAULT profile (as korve001 would be): the main window with the
// groups, the documents of GROUP (else the first group) and the first document's details, the
// log-on window, the window shown while connecting, the About window, a message box, the help
// window, the file dialog of a download, the configuration window, the file associations window
// (with the programs of the client's win.ini), the waiting window of an edit and the progress
// window, and the administrator's windows: a document entry, a group with its members and a
// member's user id. Runs on X11 (scripts/screenshots starts an Xvfb and a window manager for it).
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "common/documentfolder.h"
#include "common/exchange.h"
#include "common/filedialogrequest.h"
#include "common/help.h"
#include "common/listentry.h"
#include "common/text.h"
#include "penwright/desktop/places.h"
#include "windows/fdlgopen.h"
#include "windows/formabout.h"
#include "windows/formaddeditdocument.h"
#include "windows/formaddeditgroup.h"
#include "windows/formaddedituser.h"
#include "windows/formassociate.h"
#include "windows/formconfig.h"
#include "windows/formhelp.h"
#include "windows/formlogin.h"
#include "windows/formmain.h"
#include "windows/formprogress.h"
#include "windows/formrunfile.h"
#include "windows/gcsmsgbx.h"

namespace {

// What the screen shows of the window, its frame included, once it is painted.
bool Save(QWidget* window, const QString& folder, const char* name) {
  window->show();
  window->raise();
  if (!QTest::qWaitForWindowExposed(window)) return false;
  // The window manager frames the window after it is mapped; wait until the frame is known.
  (void)QTest::qWaitFor([&] { return window->frameGeometry() != window->geometry(); }, 2000);
  QTest::qWait(300);  // the frame and the window painted
  const QRect frame = window->frameGeometry();
  const QString file = folder + "/" + name + ".png";
  const bool saved = window->screen()
                         ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                         .save(file);
  std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(file));
  return saved;
}

bool Fail(const char* why) {
  std::fprintf(stderr, "korve_screenshots: %s\n", why);
  return false;
}

// Chooses the group as a person would and waits for its documents and the first one's details.
bool FillMainWindow(korve::formMain& window, const QString& group) {
  auto* groups = window.findChild<QListWidget*>("lstGroups");
  auto* documents = window.findChild<QListWidget*>("lstDocuments");
  auto* title = window.findChild<QLabel*>("pnlTitle");
  int row = -1;
  auto listed = [&] {
    for (int i = 0; i < groups->count(); ++i)
      if (group.isEmpty() || korve::Item(korve::EntryText(groups->item(i)), 1) == group) row = i;
    return row >= 0;
  };
  if (!QTest::qWaitFor(listed, 10000)) return Fail("the group is not listed");
  groups->setCurrentRow(row);
  if (!QTest::qWaitFor([&] { return window.DocumentListingHandle() == korve::kNoRequest; }, 10000))
    return Fail("the document listing did not end");
  if (documents->count() > 0 && !QTest::qWaitFor([&] { return !title->text().isEmpty(); }, 10000))
    return Fail("no document details");
  return true;
}

// The windows of the document work, as a person meets them: a download's file dialog in the
// documents folder, the configuration, the association asked for during an edit of a TXT file,
// the waiting window with the built-in editor launched, and a download under way.
bool SaveDocumentWindows(korve::formMain& main_window, const QString& folder) {
  korve::Session& session = main_window.session();
  const QString home = QString::fromStdString(session.HomeFolder());
  korve::FileDialogRequest& request = korve::FileRequest();
  request.DialogTitle = "Download To";
  request.Filter = "Text Files (*.txt)|*.txt|DOC Files (*.doc)|*.doc|All Files (*.*)|*.*";
  korve::fdlgopen dialog(request, pw::desktop::standard_places());
  dialog.ShowFolder(korve::DocumentsFolder(home));
  dialog.ProposeName("ROADMAP.TXT");
  bool ok = Save(&dialog, folder, "fdlgopen");
  dialog.hide();

  korve::formConfig config(session, &main_window);
  ok = Save(&config, folder, "formConfig") && ok;
  config.hide();

  pw::desktop::Desktop desktop = pw::desktop::make_desktop();
  korve::DialogExchange() = "TXT";
  korve::formAssociate associate(*desktop.profile, session);
  ok = Save(&associate, folder, "formAssociate") && ok;
  associate.hide();

  korve::formRunFile waiting(session, desktop, nullptr);
  if (auto* timer = waiting.findChild<QTimer*>("Timer1")) timer->stop();  // nothing is started
  waiting.findChild<QLabel*>("pnlMessage")->setText(korve::LaunchMessage("NOTEPAD.EXE"));
  ok = Save(&waiting, folder, "formRunFile") && ok;
  waiting.hide();

  korve::formProgress progress("Downloading Document", home + "/Downloads/ANNUAL.PDF",
                               &main_window);
  progress.ShowProgress(412'000'000, 1'073'741'824, 1.0);
  ok = Save(&progress, folder, "formProgress") && ok;
  progress.hide();
  return ok;
}

// The administrator's windows, filled from the host as an Edit fills them: the first
// document of the group, the group with its members, and the first member's user id.
bool SaveCatalogueWindows(korve::formMain& main_window, const QString& folder) {
  korve::Session& session = main_window.session();
  auto* documents = main_window.findChild<QListWidget*>("lstDocuments");
  if (documents->count() == 0) return Fail("no document to show in the document entry window");
  const QString entry = korve::EntryText(documents->item(0));
  korve::DialogExchange() = QString::fromStdString(session.Query(
      ("sa:docinfo " + korve::Item(entry, 1) + " " + korve::Item(entry, 2)).toStdString()));
  korve::formAddEditDocument document(&main_window);
  bool ok = Save(&document, folder, "formAddEditDocument");
  document.hide();

  const QString group_data =
      QString::fromStdString(session.Query(("sa:getgrp " + korve::Item(entry, 1)).toStdString()));
  if (group_data.isEmpty()) return Fail("the group of the first document is not on the host");
  korve::DialogExchange() = group_data;
  korve::formAddEditGroup group_window(&main_window);
  ok = Save(&group_window, folder, "formAddEditGroup") && ok;

  korve::DialogExchange() = korve::Item(korve::Field(group_data, 2, '|'), 0);
  korve::formAddEditUser user({}, &group_window);
  ok = Save(&user, folder, "formAddEditUser") && ok;
  user.hide();
  group_window.hide();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) return Fail("usage: korve_screenshots OUTDIR [GROUP]") ? 0 : 2;
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const QString group = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
  QDir().mkpath(folder);

  auto library = pw::clientlib::make_library();
  korve::formMain main_window(*library);
  if (!main_window.Load()) return Fail("the client did not start (is the host running?)") ? 0 : 1;
  main_window.show();
  if (!FillMainWindow(main_window, group)) return 1;
  bool ok = Save(&main_window, folder, "formMain");

  pw::clientlib::LoginQuestion question;
  question.profile.user = "alice";
  korve::formLogin login(question, &main_window);
  ok = Save(&login, folder, "formLogin") && ok;
  login.hide();

  korve::formConnecting connecting(&main_window);
  connecting.SetPlace("catalogue.example.org:4573");
  ok = Save(&connecting, folder, "formConnecting") && ok;
  connecting.hide();

  korve::formAbout about(&main_window);
  ok = Save(&about, folder, "formAbout") && ok;
  about.hide();

  korve::gcsmsgbx box(
      "You must be connected to use Worldgroup Penwright.  Would you like to connect now?", 36,
      "Unable to Start");
  ok = Save(&box, folder, "gcsmsgbx") && ok;
  box.hide();

  korve::ShowHelp(&main_window, korve::kHelpContents);
  if (korve::formHelp* help = korve::formHelp::Current())
    ok = Save(help, folder, "formHelp") && ok;
  else
    ok = Fail("no help window");
  ok = SaveDocumentWindows(main_window, folder) && ok;
  ok = SaveCatalogueWindows(main_window, folder) && ok;
  main_window.close();
  return ok ? 0 : 1;
}
