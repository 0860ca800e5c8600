/*
 * Finds one part by scanning for separators from the left, without splitting the whole text into a
 * list.
 */
#include "common/text.h"

namespace korve {

QString Field(const QString& text, int n, QChar separator) {
  if (n < 0) return {};
  qsizetype start = 0;
  for (int i = 0; i < n; ++i) {
    const qsizetype next = text.indexOf(separator, start);
    // For "a|b" and n = 2 the second search finds nothing: empty.
    if (next < 0) return {};
    start = next + 1;
  }
  const qsizetype end = text.indexOf(separator, start);
  return text.mid(start, end < 0 ? -1 : end - start);
}

QString Item(const QString& text, int n) {
  return Field(text, n, QChar('\t'));
}

int FieldCount(const QString& text, QChar separator) {
  return static_cast<int>(text.count(separator)) + 1;
}

}  // namespace korve
