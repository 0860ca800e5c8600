#include "penwright/base/log.h"

#include <cstdio>
#include <string>

#include "penwright/base/mutex.h"

namespace pw::log {
namespace {

// Lines may come from any thread; the sink is called with the lock held, so that it needs
// no lock of its own and lines never interleave.
struct State {
  Mutex mutex;
  Sink sink PW_GUARDED_BY(mutex);
  Level min_level PW_GUARDED_BY(mutex) = Level::info;
};

State& state() {
  static State s;
  return s;
}

const char* level_name(Level level) {
  switch (level) {
    case Level::debug:
      return "debug";
    case Level::info:
      return "info";
    case Level::warning:
      return "warning";
    case Level::error:
      return "error";
  }
  return "?";
}

}  // namespace

void set_sink(Sink sink) {
  State& s = state();
  MutexLock lock(s.mutex);
  s.sink = std::move(sink);
}

void set_min_level(Level level) {
  State& s = state();
  MutexLock lock(s.mutex);
  s.min_level = level;
}

void write(Level level, std::string_view message) {
  State& s = state();
  MutexLock lock(s.mutex);
  if (level < s.min_level || !s.sink) return;
  s.sink(level, message);
}

Sink stderr_sink(std::string_view program) {
  return [name = std::string(program)](Level level, std::string_view message) {
    std::fprintf(stderr, "%s: %s: %.*s\n", name.c_str(), level_name(level),
                 static_cast<int>(message.size()), message.data());
  };
}

}  // namespace pw::log
