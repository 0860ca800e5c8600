// The host callback control: the object through which the library's events reach a window.
// The library queues events on its own thread and calls the waker there; the waker posts one
// delivery into Qt's event loop, and the delivery, on the GUI thread, drains the library's
// queue, again while more keeps coming, for at most a 60th of a second. Each event arrives as
// Event(name) while the library still describes its packet, so a handler connected directly
// can read the packet name and text.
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

  // While a Hold lives, events stay queued in the library: a transfer that lets the event loop
  // run (its progress window) is still one blocking call, and no handler may send a request or
  // close the window from inside it. They are delivered once the last Hold has gone.
  class Hold {
   public:
    explicit Hold(HostCallback* control);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    HostCallback* control_;
  };

 signals:
  void Event(const QString& event_name);

 private:
  struct Waker;
  void Deliver();

  pw::clientlib::ClientLibrary& library_;
  std::shared_ptr<Waker> waker_;
  bool delivering_ = false;
  bool deliver_again_ = false;
  int holds_ = 0;
  bool held_back_ = false;  // a delivery came while held
};

}  // namespace korve
