// korve001: the desktop client. The main window starts the program and its closing ends it.
//   korve001 [--group ID]   (--group: choose that group once it is listed, as a click would)
#include <QApplication>
#include <QCommandLineParser>
#include <QListWidget>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include "common/listentry.h"
#include "common/text.h"
#include "penwright/base/log.h"
#include "penwright/clientlib/library.h"
#include "windows/formmain.h"

namespace {

// Chooses the group `id` when its entry arrives, so that its documents and details show
// without a click (the demo opens the client this way). Queued: the list is left alone while
// it is inserting.
void ChooseGroupWhenListed(korve::formMain& window, const QString& id) {
  auto* groups = window.findChild<QListWidget*>("lstGroups");
  if (!groups || id.isEmpty()) return;
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = QObject::connect(
      groups->model(), &QAbstractItemModel::rowsInserted, groups,
      [groups, id, connection] {
        for (int row = 0; row < groups->count(); ++row) {
          if (korve::Item(korve::EntryText(groups->item(row)), 1).compare(id, Qt::CaseInsensitive))
            continue;
          QObject::disconnect(*connection);
          groups->setCurrentRow(row);
          return;
        }
      },
      Qt::QueuedConnection);
}

// --help and --version need no display: they are answered before the window system starts.
bool AsksForTextOnly(int argc, char** argv) {
  for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i)
    for (const char* option : {"-h", "-?", "--help", "--help-all", "-v", "--version"})
      if (std::string_view(argv[i]) == option) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<QCoreApplication> text_only;
  if (AsksForTextOnly(argc, argv)) text_only = std::make_unique<QCoreApplication>(argc, argv);
  std::optional<QApplication> gui;
  if (!text_only) gui.emplace(argc, argv);
  QCoreApplication& app = text_only ? *text_only : *gui;
  QApplication::setApplicationName("korve001");
  // No display name: X11 would add it to every caption ("Error — Penwright").
  QApplication::setApplicationVersion(PENWRIGHT_VERSION);
  QCommandLineParser options;
  options.setApplicationDescription("Penwright: the shared-document catalogue.");
  options.addHelpOption();
  options.addVersionOption();
  options.addOption({"group", "Choose group <id> once it is listed.", "id"});
  // A usage error exits 2 on standard error, as the other programs' do.
  bool parsed = options.parse(app.arguments());
  if (!parsed || !options.positionalArguments().isEmpty()) {
    QString problem = parsed ? "unexpected argument " + options.positionalArguments().front()
                             : options.errorText();
    std::fprintf(stderr, "korve001: %s\n%s", qPrintable(problem), qPrintable(options.helpText()));
    return 2;
  }
  if (options.isSet("help")) options.showHelp(0);
  if (options.isSet("version")) options.showVersion();
  pw::log::set_sink(pw::log::stderr_sink("korve001"));
  pw::log::set_min_level(pw::log::Level::warning);
  QApplication::setWindowIcon(korve::ProgramIcon());  // a picture: only with the window system

  pw::clientlib::Settings settings;
  // The log-on window can name another host: it is asked again after an unreachable one.
  settings.prompt_may_change_host = true;
  auto library = pw::clientlib::make_library(settings);
  korve::formMain main_window(*library);
  // The main window's end decides, with its exit status: not the last window closing.
  QApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(
      &main_window, &korve::formMain::ProgramEnded, &app,
      [&app, &main_window] { app.exit(main_window.ExitCode()); }, Qt::QueuedConnection);
  ChooseGroupWhenListed(main_window, options.value("group"));
  if (!main_window.Load()) return main_window.ExitCode();
  main_window.show();
  return app.exec();
}
