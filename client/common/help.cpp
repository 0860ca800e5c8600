/*
 * Installs the help file and turns help requests into HelpCall records for a viewer. SetHelpFile
 * and SetHelpViewer fill one shared state that ShowHelp reads, so both come before the first
 * request. Context ids travel as a property of each widget.
 */
#include "common/help.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QShortcut>
#include <QVariant>
#include <QWidget>

namespace korve {
namespace {

constexpr const char* kContextProperty = "HelpContextID";

struct HelpState {
  QString file;
  HelpViewer viewer;
};

HelpState& State() {
  static HelpState state;
  return state;
}

// Equal times count as current, which is what Install() leaves behind.
bool IsCurrent(const QFileInfo& installed, const QFileInfo& carried) {
  return installed.exists() && installed.lastModified() >= carried.lastModified();
}

// Copies the carried help text over the installed one; the installed copy takes the carried
// one's time, so that the next start finds it current.
pw::Expected<void, HelpError> Install(const QString& target) {
  if (!QDir().mkpath(QFileInfo(target).path()))
    return pw::unexpected(HelpError{"Cannot create the folder of " + target});
  // QFile::copy does not overwrite, so the old file has to go first.
  QFile::remove(target);
  if (!QFile::copy(kHelpSource, target))
    return pw::unexpected(HelpError{"Cannot install the help file " + target});
  QFile installed(target);
  // A file copied out of the resources is read-only; the owner needs write permission for the open
  // below, which setting the time requires.
  installed.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                           QFile::ReadOther);
  if (installed.open(QIODevice::ReadWrite))
    installed.setFileTime(QFileInfo(kHelpSource).lastModified(), QFileDevice::FileModificationTime);
  return {};
}

}  // namespace

pw::Expected<void, HelpError> SetHelpFile(const QString& home_folder) {
  const QString target = home_folder + "/" + kHelpFileName;
  // Set before installing, so HelpFile() names the target even when the installation fails.
  State().file = target;
  if (IsCurrent(QFileInfo(target), QFileInfo(kHelpSource))) return {};
  return Install(target);
}

QString HelpFile() {
  return State().file;
}

void SetHelpContextId(QWidget* widget, int context) {
  widget->setProperty(kContextProperty, context);
}

int HelpContextId(const QWidget* widget) {
  // A widget without the property gives an invalid variant, which converts to 0.
  return widget ? widget->property(kContextProperty).toInt() : 0;
}

void SetHelpViewer(HelpViewer viewer) {
  State().viewer = std::move(viewer);
}

void ShowHelp(QWidget* control, int command) {
  if (!State().viewer || !control) return;
  HelpCall call{control->window(), State().file, command, 0, {}};
  switch (command) {
    case kHelpContext:
    case kHelpSetContents:
    case kHelpContextPopup:
      call.context = HelpContextId(control);
      if (call.context == 0) call.context = HelpContextId(control->window());
      break;
    default:
      break;  // 257, 258 and 261 pass an empty text, the others 0: both are the defaults
  }
  State().viewer(call);
}

void ShowHelpOnF1(QWidget* window) {
  auto* key = new QShortcut(QKeySequence::HelpContents, window);
  key->setContext(Qt::WindowShortcut);
  QObject::connect(key, &QShortcut::activated, window, [window] {
    // Null when no child of the window has had the focus; the window's own id then decides.
    QWidget* focus = window->focusWidget();
    ShowHelp(focus ? focus : window, kHelpContext);
  });
}

}  // namespace korve
