#include "common/listentry.h"

#include "common/text.h"

namespace korve {
namespace {

const QString& SortText(const QListWidgetItem& entry, QString& scratch) {
  if (entry.type() == SortedEntry::kType) return static_cast<const SortedEntry&>(entry).WholeText();
  scratch = EntryText(&entry);
  return scratch;
}

}  // namespace

SortedEntry::SortedEntry(const QString& text) : QListWidgetItem(Item(text, 0), nullptr, kType) {
  setData(kEntryTextRole, text);
}

void SortedEntry::setData(int role, const QVariant& value) {
  if (role == kEntryTextRole) text_ = value.toString();
  QListWidgetItem::setData(role, value);
}

bool SortedEntry::operator<(const QListWidgetItem& other) const {
  QString scratch;
  const QString& mine = text_;
  const QString& theirs = SortText(other, scratch);
  const int folded = mine.compare(theirs, Qt::CaseInsensitive);
  // Entries that differ only in case still keep one fixed order.
  return folded != 0 ? folded < 0 : mine < theirs;
}

QString EntryText(const QListWidgetItem* entry) {
  return entry ? entry->data(kEntryTextRole).toString() : QString();
}

}  // namespace korve
