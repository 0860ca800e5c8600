// Yielding to the rest of the desktop while the client waits for a program: the event loop
// runs for a moment, so windows repaint and buttons answer, and the wait costs no CPU.
#pragma once

#include <chrono>

namespace pw::desktop {

class Yielder {
 public:
  virtual ~Yielder() = default;
  virtual void yield() = 0;
};

// Runs the Qt event loop of the calling thread for `slice`, then returns.
class EventLoopYielder : public Yielder {
 public:
  explicit EventLoopYielder(std::chrono::milliseconds slice = std::chrono::milliseconds(100))
      : slice_(slice) {}
  void yield() override;

 private:
  std::chrono::milliseconds slice_;
};

}  // namespace pw::desktop
