/*
 * Turns the protocol's flat texts into structs and back. Each Parse splits the text and fills the
 * members by position, so the order here must match both the declarations in the header and what
 * Compose writes. A short text does not fail: its missing fields come out empty. Compose escapes
 * nothing, so a value holding a separator would shift the fields after it when read back;
 * FitsDocumentField and FitsGroupField test for that.
 */
#include "session/catalogue.h"

#include <algorithm>

namespace korve {
namespace {

constexpr QChar kTab = u'\t';
constexpr QChar kBar = u'|';

// Field n, empty when the text has fewer fields.
QString FieldOf(const QStringList& fields, int n) {
  return n < fields.size() ? fields[n] : QString();
}

bool HoldsAny(const QString& text, QStringView characters) {
  return std::any_of(text.begin(), text.end(), [&](QChar c) { return characters.contains(c); });
}

QChar AsciiUpper(QChar c) {
  return c >= u'a' && c <= u'z' ? QChar(c.unicode() - u'a' + u'A') : c;
}

}  // namespace

DocumentListEntry DocumentListEntry::Parse(const QString& text) {
  const QStringList f = text.split(kTab);
  return {FieldOf(f, 0), FieldOf(f, 1), FieldOf(f, 2), FieldOf(f, 3)};
}

QString DocumentListEntry::Compose() const {
  return QStringList{title, group_id, document_id, server_path}.join(kTab);
}

QString DocumentListEntry::FileName() const {
  const qsizetype separator =
      std::max(server_path.lastIndexOf(u'\\'), server_path.lastIndexOf(u'/'));
  // With no separator the index is -1, so the whole path is the name; in "a\b/c.txt" the later
  // one, at 3, gives "c.txt".
  return server_path.mid(separator + 1);
}

bool IsPlainFileName(const QString& name) {
  if (name.isEmpty() || name == "." || name == "..") return false;
  for (QChar c : name)
    if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control) return false;
  return true;
}

DocumentDetails DocumentDetails::Parse(const QString& text) {
  const QStringList f = text.split(kTab);
  return {FieldOf(f, 0), FieldOf(f, 1), FieldOf(f, 2), FieldOf(f, 3), FieldOf(f, 4),
          FieldOf(f, 5), FieldOf(f, 6), FieldOf(f, 7), FieldOf(f, 8)};
}

QString DocumentDetails::Compose() const {
  QString text;
  // The TAB after the last field makes a tenth, empty piece when split, which Parse never reads.
  for (const QString* field : {&group_id, &document_id, &title, &description, &keywords,
                               &server_path, &modified_by, &date, &time})
    text += *field + kTab;
  return text;
}

QString DocumentDetails::DateTimeText() const {
  return date.trimmed().isEmpty() ? QString("NEVER") : date + " - " + time;
}

DocumentData DocumentData::Parse(const QString& text) {
  const QStringList f = text.split(kTab);
  return {FieldOf(f, 0), FieldOf(f, 1), FieldOf(f, 2), FieldOf(f, 3), FieldOf(f, 4), FieldOf(f, 5)};
}

QString DocumentData::Compose() const {
  return QStringList{group_id, document_id, title, description, keywords, server_path}.join(kTab);
}

DocumentListEntry DocumentData::ListEntry() const {
  return {title, group_id, document_id, server_path};
}

GroupData GroupData::Parse(const QString& text) {
  const QStringList f = text.split(kBar);
  // "g|t|u1\tu2\t" gives the pieces "u1", "u2" and "". An empty list still splits into one empty
  // piece, so dropping it leaves no members.
  GroupData group{FieldOf(f, 0), FieldOf(f, 1), FieldOf(f, 2).split(kTab)};
  // The piece after the last TAB is no member: empty for a list that ends with its TAB.
  if (!group.members.isEmpty() && group.members.back().isEmpty()) group.members.removeLast();
  return group;
}

QString GroupData::Compose() const {
  QString text = group_id + kBar + title + kBar;
  for (const QString& member : members) text += member + kTab;
  return text;
}

bool FitsDocumentField(const QString& text) {
  return !HoldsAny(text, u"\t\r\n");
}

bool FitsGroupField(const QString& text) {
  return !HoldsAny(text, u"|\t\r\n");
}

bool SameUserId(const QString& a, const QString& b) {
  // Equal sizes also keep the index into `b` within range below.
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

}  // namespace korve
