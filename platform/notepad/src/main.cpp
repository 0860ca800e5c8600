// penwright-notepad FILE: the client's own plain-text editor, which stands in for NOTEPAD.EXE.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "notepad_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments().mid(1);
  if (args.size() != 1 || args[0].isEmpty()) {
    std::fprintf(stderr, "usage: penwright-notepad FILE\n");
    return 2;
  }
  pw::notepad::NotepadWindow window;
  if (auto opened = window.Open(args[0]); !opened) {
    QMessageBox::critical(nullptr, "Penwright Notepad", opened.error());
    return 1;
  }
  window.show();
  return app.exec();
}
