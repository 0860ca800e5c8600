// Driving the client's windows in tests: finding controls by name and answering the modal
// windows that a step opens, from the event loop that the modal window runs.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace korve::testing {

template <class T = QWidget>
T* Child(const QWidget* root, const char* name) {
  return root ? root->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

// Keys typed into `box` one character at a time, as a keyboard types them (QTest::keyClicks
// takes ASCII only).
inline void TypeInto(QWidget* box, const QString& text) {
  for (QChar c : text) {
    QTest::sendKeyEvent(QTest::Press, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

// What a message box said.
struct SeenBox {
  QString text;
  QString title;
  int style = -1;  // its buttons and icon (BoxStyle)
  int count = 0;
};

// Waits, from the event loop, for the next modal window named `name` that `fits` and hands it
// to `act` once; gives up after `tries` turns of a 10 ms timer. The returned pointer dies with
// the wait.
inline QPointer<QTimer> AnswerModal(const QString& name, std::function<void(QWidget*)> act,
                                    std::function<bool(QWidget*)> fits = {}, int tries = 1000) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(10);
  auto left = std::make_shared<int>(tries);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, name, act, fits, left] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->objectName() == name && (!fits || fits(modal))) {
      timer->stop();
      timer->deleteLater();
      act(modal);
    } else if (--*left <= 0) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
  return timer;
}

// The text of a message box, its line breaks undone.
inline QString BoxText(QWidget* box) {
  QWidget* text = Child(box, "msgtext");
  return text ? text->property("text").toString().replace("\r\n", " ").simplified() : QString();
}

// The buttons and icon parts of the style a message box was shown with, read from what it
// shows: 36 for Yes and No with the question icon.
inline int BoxStyle(QWidget* box) {
  auto shown = [box](const QString& name) {
    QWidget* control = box->findChild<QWidget*>(name);
    return control && !control->isHidden();
  };
  int buttons = 0;  // OK
  if (shown("yesbut"))
    buttons = shown("cancbut") ? 3 : 4;
  else if (shown("abortbut"))
    buttons = 2;
  else if (shown("retrybut"))
    buttons = 5;
  else if (shown("cancbut"))
    buttons = 1;
  int icon = 0;
  for (int i = 1; i <= 4; ++i)  // stop, question, exclamation, information
    if (shown(QString("msgicons%1").arg(i))) icon = 16 * i;
  return buttons + icon;
}

// Answers the next message box that shows the button named `button` ("yesbut", "nobut",
// "okbut") and whose text holds `holding`, with that button, noting its text and title in
// `seen`.
inline QPointer<QTimer> AnswerMessageBox(const char* button, SeenBox* seen = nullptr,
                                         const QString& holding = {}) {
  auto shows_button = [button, holding](QWidget* box) {
    auto* pressed = Child<QPushButton>(box, button);
    return pressed && pressed->isVisible() && BoxText(box).contains(holding);
  };
  return AnswerModal(
      "gcsmsgbx",
      [button, seen](QWidget* box) {
        if (seen) {
          seen->text = BoxText(box);
          seen->title = box->windowTitle();
          seen->style = BoxStyle(box);
          ++seen->count;
        }
        if (auto* pressed = Child<QPushButton>(box, button)) pressed->click();
      },
      shows_button);
}

// Watches a list being filled: from its making on, each paint of the list that shows entries
// (its first line shows one), and how many entries the list had then.
class ListPaints : public QObject {
 public:
  explicit ListPaints(QListWidget* list) : list_(list) {
    clock_.start();
    list_->viewport()->installEventFilter(this);
  }
  ~ListPaints() override {
    if (list_) list_->viewport()->removeEventFilter(this);
  }
  // Whether a paint has shown `entries`.
  bool Showed(int entries) const {
    return std::any_of(paints_.begin(), paints_.end(),
                       [entries](const Paint& p) { return p.entries == entries; });
  }
  // The longest time, from the making on, that the list went without a paint that showed
  // entries, until one showed `entries`.
  qint64 LongestGapUntil(int entries) const {
    qint64 longest = 0, before = 0;
    for (const Paint& p : paints_) {
      longest = std::max(longest, p.at - before);
      before = p.at;
      if (p.entries == entries) break;
    }
    return longest;
  }

 private:
  struct Paint {
    qint64 at;
    int entries;
  };
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && list_->indexAt(QPoint(4, 4)).isValid())
      paints_.push_back({clock_.elapsed(), list_->count()});
    return false;
  }

  QPointer<QListWidget> list_;
  QElapsedTimer clock_;
  std::vector<Paint> paints_;
};

}  // namespace korve::testing
