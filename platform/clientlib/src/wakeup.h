// A wake-up another thread can poll for beside its socket: signal() makes the descriptor
// readable until drain(). Signals that come before the drain count once. Without a descriptor
// (none was left) signal() does nothing and poll() skips it: waits then end by their timeouts.
#pragma once

namespace pw::clientlib {

class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void signal();
  void drain();

 private:
  int fd_;
};

}  // namespace pw::clientlib
