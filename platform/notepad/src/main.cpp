// penwright-notepad FILE: the client's own plain-text editor, which stands in for NOTEPAD.EXE.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <string_view>

#include "notepad_window.h"

namespace {

constexpr const char* kUsage =
    "usage: penwright-notepad FILE\n"
    "Opens FILE in Penwright's plain-text editor; Ctrl+S saves it. Bytes that are not\n"
    "UTF-8 are kept as they were.\n";

// --help and --version are answered without a display.
int AnswerTextOption(std::string_view option) {
  if (option == "--help" || option == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::printf("penwright-notepad %s\n", PENWRIGHT_VERSION);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before QApplication is made, so these answers and the refusal need no display. A lone "-"
  // counts as a file name, and a file whose name starts with a dash has to be given as ./-name.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h" || arg == "--version") return AnswerTextOption(arg);
    if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "penwright-notepad: unknown option %s\n%s", argv[i], kUsage);
      return 2;
    }
  }
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments().mid(1);
  if (args.size() != 1 || args[0].isEmpty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  pw::notepad::NotepadWindow window;
  // Opened before show(), so a failure gives a message and exit code 1, not an empty window; a
  // usage mistake exits with 2. A missing file is no failure here.
  if (auto opened = window.Open(args[0]); !opened) {
    QMessageBox::critical(nullptr, "Penwright Notepad", opened.error());
    return 1;
  }
  window.show();
  return app.exec();
}
