#include "penwright/base/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace pw::log {
namespace {

struct State {
  std::mutex mutex;
  Sink sink;
  Level min_level = Level::info;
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
  std::lock_guard lock(state().mutex);
  state().sink = std::move(sink);
}

void set_min_level(Level level) {
  std::lock_guard lock(state().mutex);
  state().min_level = level;
}

void write(Level level, std::string_view message) {
  std::lock_guard lock(state().mutex);
  if (level < state().min_level || !state().sink) return;
  state().sink(level, message);
}

Sink stderr_sink(std::string_view program) {
  return [name = std::string(program)](Level level, std::string_view message) {
    std::fprintf(stderr, "%s: %s: %.*s\n", name.c_str(), level_name(level),
                 static_cast<int>(message.size()), message.data());
  };
}

}  // namespace pw::log
