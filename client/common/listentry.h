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
  // The item type that marks a SortedEntry among a list's items.
  static constexpr int kType = QListWidgetItem::UserType + 1;

  explicit SortedEntry(const QString& text);
  bool operator<(const QListWidgetItem& other) const override;
  QVariant data(int role) const override;
  void setData(int role, const QVariant& value) override;

 private:
  // The whole text, which the entry's text role reports: a sorted insertion compares the new
  // entry with a dozen others, and reading a role is a lookup and a copy each time.
  QString text_;
  // The whole text with its letters folded, made once: comparing these exactly orders entries
  // as comparing their texts without case does, without folding both texts at each step.
  QString folded_;
};

// The whole text of an entry (empty for none).
QString EntryText(const QListWidgetItem* entry);

}  // namespace korve
