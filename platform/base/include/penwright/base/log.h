// The one logging facade. Libraries log through it and never print; each program chooses
// the sink (standard error, a file, nothing). Without a sink, log lines are dropped.
#pragma once

#include <functional>
#include <string_view>

namespace pw::log {

enum class Level { debug, info, warning, error };

using Sink = std::function<void(Level, std::string_view message)>;

// Replaces the sink; an empty function drops every line.
void set_sink(Sink sink);
void set_min_level(Level level);
void write(Level level, std::string_view message);

inline void debug(std::string_view m) {
  write(Level::debug, m);
}
inline void info(std::string_view m) {
  write(Level::info, m);
}
inline void warning(std::string_view m) {
  write(Level::warning, m);
}
inline void error(std::string_view m) {
  write(Level::error, m);
}

// A sink writing "LEVEL: message" lines to standard error.
Sink stderr_sink(std::string_view program);

}  // namespace pw::log
