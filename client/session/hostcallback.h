// The host callback control: the object through which the library's events reach a window.
// The library queues events on its own thread and calls the waker there; the waker posts one
// delivery into Qt's event loop, and the delivery, on the GUI thread, drains the library's
// queue. Each event arrives as Event(name) while the library still describes its packet, so
// a handler connected directly can read the packet name and text.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "penwright/clientlib/library.h"

namespace korve {

class HostCallback : public QObject {
  Q_OBJECT

 public:
  explicit HostCallback(pw::clientlib::ClientLibrary& library, QObject* parent = nullptr);
  ~HostCallback() override;

  // What requests name so that their events come here.
  pw::clientlib::CallbackHandle handle() const;

 signals:
  void Event(const QString& event_name);

 private:
  struct Waker;
  void Deliver();

  pw::clientlib::ClientLibrary& library_;
  std::shared_ptr<Waker> waker_;
  bool delivering_ = false;
  bool deliver_again_ = false;
};

}  // namespace korve
