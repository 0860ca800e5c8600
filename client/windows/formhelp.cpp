/*
 * Carries out help calls, either in one shared window or in a short-lived popup. WinHelp picks the
 * action from the command; for topics, contents and search it gets the window from WindowFor and
 * has it load the file at an anchor. Two pieces of state outlive a single call: the pointer to the
 * window and the chosen contents topic. The popup uses neither, but cuts its topic out of the
 * file's text itself.
 */
#include "windows/formhelp.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "common/twips.h"
#include "windows/gcsmsgbx.h"

namespace korve {
namespace {

constexpr const char* kContentsAnchor = "contents";
constexpr const char* kIndexAnchor = "index";
constexpr int kErrorStyle = 16;

// The window deletes itself when closed and also dies with its parent; the QPointer then turns
// null, so the next call builds a new one.
QPointer<formHelp>& Instance() {
  static QPointer<formHelp> instance;
  return instance;
}

// The contents topic that command 5 chose; 0: the file's own contents.
int& ContentsContext() {
  static int context = 0;
  return context;
}

// Moving the window to another owner passes its flags along, since it would otherwise become a
// plain child widget. setParent also hides it, which is why ShowTopic then places it beside the
// new owner.
formHelp* WindowFor(QWidget* owner) {
  QPointer<formHelp>& window = Instance();
  if (window && window->parentWidget() != owner) {
    window->setParent(owner, window->windowFlags());
  }
  if (!window) window = new formHelp(owner);
  return window;
}

// Narrower than this, the help is not worth reading: it then goes over its owner instead.
constexpr int kNarrowestHelp = 300;

// Beside the owner's window, on the side with more room, as wide as that room allows; the
// person reads the help and looks at the window it explains.
void PlaceBeside(QWidget* help, const QWidget* owner) {
  if (!owner) return;
  const QWidget* window = owner->window();
  const QScreen* screen = window->screen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QRect beside = window->frameGeometry();
  // The help window's frame is not known before it is shown: take its owner's.
  const QSize frame = window->frameGeometry().size() - window->size();
  // Room is what is left of the screen after the help window's own frame. On a screen from 0 to
  // 1919, with an owner from 100 to 899 and a frame of 2, the right has 1018 and the left 98, so
  // the help opens at x 900.
  const int right_room = area.right() - beside.right() - frame.width();
  const int left_room = beside.left() - area.left() - frame.width();
  const int room = std::max(right_room, left_room);
  if (room < kNarrowestHelp) return;
  const int width = std::min(help->width(), room);
  const int height = std::min(help->height(), area.height() - frame.height());
  help->resize(width, height);
  const int x =
      right_room >= left_room ? beside.right() + 1 : beside.left() - width - frame.width();
  // Level with the owner's top, but moved up when the bottom would leave the screen: with a screen
  // 1080 high, a height of 400 and a frame of 30, the lowest top is 650.
  const int y = std::clamp(beside.top(), area.top(),
                           std::max(area.top(), area.bottom() + 1 - height - frame.height()));
  help->move(x, y);
}

// A file that cannot be opened or a topic that is not there shows nothing, without a message.
void ShowPopup(const HelpCall& call) {
  QFile file(call.file);
  if (!file.open(QIODevice::ReadOnly)) return;
  const QString topic = HelpTopicText(QString::fromUtf8(file.readAll()), HelpAnchor(call.context));
  if (topic.isEmpty()) return;
  auto* popup = new QTextBrowser(call.window);
  popup->setObjectName("formHelpPopup");
  popup->setWindowFlags(Qt::Popup);
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup->setHtml(topic);
  popup->resize(Twips(5400), Twips(2700));
  if (call.window) popup->move(call.window->geometry().center() - popup->rect().center());
  popup->show();
}

}  // namespace

QString HelpAnchor(int context) {
  return context == 0 ? QString(kContentsAnchor) : QString("ctx%1").arg(context);
}

QString HelpTopicText(const QString& html, const QString& anchor) {
  const QString start_mark = QString("<a name=\"%1\">").arg(anchor);
  const qsizetype start = html.indexOf(start_mark);
  if (start < 0) return {};
  // The search starts after the topic's own mark, which would otherwise match at once. A topic
  // with neither mark behind it runs to the end of the text.
  static const QRegularExpression next_topic(R"(<a name="|</body>)");
  const qsizetype end = html.indexOf(next_topic, start + start_mark.size());
  return html.mid(start, end < 0 ? -1 : end - start);
}

void formHelp::WinHelp(const HelpCall& call) {
  switch (call.command) {
    case kHelpContext:
      WindowFor(call.window)->ShowTopic(call.file, HelpAnchor(call.context));
      break;
    case kHelpContents:
      WindowFor(call.window)->ShowTopic(call.file, HelpAnchor(ContentsContext()));
      break;
    case kHelpSetContents:
      // Nothing is shown now; the value is used by later contents calls and by the Contents
      // button, even in a new window.
      ContentsContext() = call.context;
      break;
    case kHelpContextPopup:
      ShowPopup(call);
      break;
    case kHelpKey:
    case kHelpPartialKey:
      // Without a keyword to look up, both open the search.
      WindowFor(call.window)->ShowSearch(call.file);
      break;
    case kHelpQuit:
      if (Instance()) Instance()->close();
      break;
    default:
      break;  // an empty help command text runs nothing
  }
}

formHelp* formHelp::Current() {
  return Instance();
}

formHelp::formHelp(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName("formHelp");
  setWindowTitle("Penwright Help");
  setAttribute(Qt::WA_DeleteOnClose);
  btnContents = new QPushButton("&Contents", this);
  btnContents->setObjectName("btnContents");
  btnBack = new QPushButton("&Back", this);
  btnBack->setObjectName("btnBack");
  edtSearch = new QLineEdit(this);
  edtSearch->setObjectName("edtSearch");
  edtSearch->setPlaceholderText("Search the help");
  edtSearch->setClearButtonEnabled(true);
  txtHelp = new QTextBrowser(this);
  txtHelp->setObjectName("txtHelp");
  txtHelp->setOpenExternalLinks(false);

  auto* bar = new QHBoxLayout;
  bar->addWidget(btnContents);
  bar->addWidget(btnBack);
  bar->addWidget(edtSearch, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(txtHelp, 1);
  resize(Twips(7200), Twips(6000));

  connect(btnContents, &QPushButton::clicked, this, &formHelp::btnContents_Click);
  connect(btnBack, &QPushButton::clicked, this, &formHelp::btnBack_Click);
  connect(txtHelp, &QTextBrowser::backwardAvailable, btnBack, &QPushButton::setEnabled);
  connect(edtSearch, &QLineEdit::returnPressed, this, &formHelp::edtSearch_Return);
  // The browser signals only changes in its history, so the button must start out disabled.
  btnBack->setEnabled(false);
}

bool formHelp::Open(const QString& file) {
  if (!QFile::exists(file)) {
    MsgBox("The help file " + file + " cannot be found.", kErrorStyle, "Error");
    return false;
  }
  // Set only once the file is known to exist, so after a failed call the Contents button still has
  // the earlier file.
  file_ = file;
  return true;
}

void formHelp::ShowTopic(const QString& file, const QString& anchor) {
  if (!Open(file)) return;
  QUrl url = QUrl::fromLocalFile(file_);
  url.setFragment(anchor);
  // The type is given so that the file is read as HTML whatever its name ends in. Each new source
  // joins the history that btnBack_Click steps through.
  txtHelp->setSource(url, QTextDocument::HtmlResource);
  // A window already on screen stays where the person put it.
  if (!isVisible()) PlaceBeside(this, parentWidget());
  show();
  raise();
  activateWindow();
}

void formHelp::ShowSearch(const QString& file) {
  // The topic comes first because showing it activates the window; the search box then takes the
  // focus within it.
  ShowTopic(file, kIndexAnchor);
  edtSearch->setFocus();
  edtSearch->selectAll();
}

void formHelp::btnContents_Click() {
  ShowTopic(file_, HelpAnchor(ContentsContext()));
}

void formHelp::btnBack_Click() {
  txtHelp->backward();
}

// A match leaves the cursor on it, so pressing Enter again goes on to the next one.
void formHelp::edtSearch_Return() {
  const QString words = edtSearch->text().trimmed();
  if (words.isEmpty()) return;
  // From the place shown on, wrapping round to the start once.
  if (!txtHelp->find(words)) {
    txtHelp->moveCursor(QTextCursor::Start);
    txtHelp->find(words);
  }
}

}  // namespace korve
