#include "common/listentry.h"

#include "common/text.h"

namespace korve {
namespace {

// `text` with each character folded as a comparison without case folds it. A character
// outside the Basic Multilingual Plane is folded whole, from its two halves, and written back
// as two halves: the comparison without case goes the same way.
QString FoldedText(const QString& text) {
  QString folded(text.size(), Qt::Uninitialized);
  const auto* in = reinterpret_cast<const char16_t*>(text.constData());
  char16_t* out = reinterpret_cast<char16_t*>(folded.data());
  const qsizetype size = text.size();
  for (qsizetype i = 0; i < size; ++i) {
    if (QChar::isHighSurrogate(in[i]) && i + 1 < size && QChar::isLowSurrogate(in[i + 1])) {
      char32_t whole = QChar::toCaseFolded(QChar::surrogateToUcs4(in[i], in[i + 1]));
      if (!QChar::requiresSurrogates(whole)) whole = QChar::surrogateToUcs4(in[i], in[i + 1]);
      out[i] = QChar::highSurrogate(whole);
      out[++i] = QChar::lowSurrogate(whole);
    } else if (in[i] < 0x80) {  // most entries are ASCII all through
      out[i] = in[i] >= u'A' && in[i] <= u'Z' ? in[i] + (u'a' - u'A') : in[i];
    } else {
      out[i] = static_cast<char16_t>(QChar::toCaseFolded(char32_t{in[i]}));
    }
  }
  return folded;
}

}  // namespace

// The whole text lives in the entry, not among the item's values: a listing makes an entry for
// each of its lines, and each value added grows the item's list of values once more.
SortedEntry::SortedEntry(const QString& text)
    : QListWidgetItem(Item(text, 0), nullptr, kType), text_(text), folded_(FoldedText(text)) {}

QVariant SortedEntry::data(int role) const {
  if (role == kEntryTextRole) return text_;
  return QListWidgetItem::data(role);
}

// An entry already listed is also set as an item, so that its list hears of the change.
void SortedEntry::setData(int role, const QVariant& value) {
  if (role == kEntryTextRole) {
    text_ = value.toString();
    folded_ = FoldedText(text_);
    if (!listWidget()) return;
  }
  QListWidgetItem::setData(role, value);
}

bool SortedEntry::operator<(const QListWidgetItem& other) const {
  if (other.type() == kType) {
    const auto& theirs = static_cast<const SortedEntry&>(other);
    const int folded = folded_.compare(theirs.folded_);
    return folded != 0 ? folded < 0 : text_ < theirs.text_;
  }
  const QString theirs = EntryText(&other);
  const int folded = text_.compare(theirs, Qt::CaseInsensitive);
  // Entries that differ only in case still keep one fixed order.
  return folded != 0 ? folded < 0 : text_ < theirs;
}

QString EntryText(const QListWidgetItem* entry) {
  return entry ? entry->data(kEntryTextRole).toString() : QString();
}

}  // namespace korve
