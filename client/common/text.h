// Items and fields of the texts that travel between the client and the host: list entries,
// reply texts and data blocks are flat texts split at TAB (items) or at "|" (group fields).
#pragma once

#include <QString>

namespace korve {

// The n-th part counted from 0 when `text` is split at `separator`; empty when `text` has
// fewer parts.
QString Field(const QString& text, int n, QChar separator);

// The n-th TAB-separated part counted from 0; empty when `text` has fewer parts.
QString Item(const QString& text, int n);

// The number of separators plus one: an empty text counts one (empty) field.
int FieldCount(const QString& text, QChar separator);

}  // namespace korve
