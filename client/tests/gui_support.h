// Driving the client's windows in tests: finding controls by name and answering the modal
// windows that a step opens, from the event loop that the modal window runs.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace korve::testing {

template <class T = QWidget>
T* Child(const QWidget* root, const char* name) {
  return root ? root->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

// What a message box said.
struct SeenBox {
  QString text;
  QString title;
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
          ++seen->count;
        }
        if (auto* pressed = Child<QPushButton>(box, button)) pressed->click();
      },
      shows_button);
}

}  // namespace korve::testing
