// Entries of the client's sorted lists. An entry's text is TAB-separated; the list shows only
// its first item and keeps the whole text with the entry, so the hidden items (ids, paths)
// travel with it. Entries sort by their whole text, ignoring letter case.
#pragma once

#include <QListWidgetItem>
#include <QString>

namespace korve {

// Where an entry keeps its whole text.
inline constexpr int kEntryTextRole = Qt::UserRole;

class SortedEntry : public QListWidgetItem {
 public:
  explicit SortedEntry(const QString& text);
  bool operator<(const QListWidgetItem& other) const override;
};

// The whole text of an entry (empty for none).
QString EntryText(const QListWidgetItem* entry);

}  // namespace korve
