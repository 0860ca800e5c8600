#include "common/listentry.h"

#include "common/text.h"

namespace korve {

SortedEntry::SortedEntry(const QString& text) : QListWidgetItem(Item(text, 0)) {
  setData(kEntryTextRole, text);
}

bool SortedEntry::operator<(const QListWidgetItem& other) const {
  const QString mine = EntryText(this);
  const QString theirs = EntryText(&other);
  const int folded = mine.compare(theirs, Qt::CaseInsensitive);
  // Entries that differ only in case still keep one fixed order.
  return folded != 0 ? folded < 0 : mine < theirs;
}

QString EntryText(const QListWidgetItem* entry) {
  return entry ? entry->data(kEntryTextRole).toString() : QString();
}

}  // namespace korve
