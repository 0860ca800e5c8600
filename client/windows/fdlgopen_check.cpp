/*
 * Sorts a typed name into one of the NameKind cases and matches file names against patterns.
 * CheckName completes the text and tests its form before it looks at the disk, then examines the
 * folder and hands the last component to InFolder. No state is kept between calls, so a result
 * describes the file system only as it was at that moment.
 */
#include "windows/fdlgopen_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <climits>

namespace korve {
namespace {

// Counted in encoded bytes, not characters: 128 letters "é" make 256 bytes and are refused.
constexpr qsizetype kMostComponentBytes = 255;
// PATH_MAX counts the closing NUL, which the text itself does not hold.
constexpr qsizetype kMostPathBytes = PATH_MAX - 1;

// Follows links, so a link to a folder counts as a folder. errno is copied at once, before another
// call can change it.
bool Stat(const QString& path, struct stat& st, int& error) {
  if (::stat(QFile::encodeName(path).constData(), &st) == 0) return true;
  error = errno;
  return false;
}

// The real path of an existing folder.
QString RealFolder(const QString& folder) {
  // canonicalFilePath is empty when the path cannot be resolved; the path is then only tidied as
  // text.
  const QString real = QFileInfo(folder).canonicalFilePath();
  return real.isEmpty() ? QDir::cleanPath(folder) : real;
}

QString Join(const QString& folder, const QString& name) {
  return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// The components are well formed: "*" and "?" only in the last one, none too long.
bool ValidComponents(const QString& text) {
  if (text.contains(QChar(u'\0'))) return false;
  const QStringList parts = text.split(u'/', Qt::SkipEmptyParts);
  for (qsizetype i = 0; i < parts.size(); ++i) {
    if (parts[i].toUtf8().size() > kMostComponentBytes) return false;
    if (i + 1 < parts.size() && IsPattern(parts[i])) return false;
  }
  return text.toUtf8().size() <= kMostPathBytes;
}

// An existing folder `folder` (real path) and the name part: what the two make.
NameCheck InFolder(const QString& folder, const QString& name) {
  NameCheck check{NameKind::no_file, Join(folder, name), folder, name};
  if (IsPattern(name)) return {NameKind::pattern, check.full, folder, name};
  struct stat st {};
  int error = 0;
  if (!Stat(check.full, st, error)) {
    // ENOENT alone means that the name is free; another error, such as a refused search
    // permission, leaves the name unusable.
    if (error != ENOENT) check.kind = NameKind::invalid;
    return check;
  }
  if (S_ISDIR(st.st_mode)) {
    const QString real = RealFolder(check.full);
    return {NameKind::directory, real, real, QString()};
  }
  const bool writable = ::access(QFile::encodeName(check.full).constData(), W_OK) == 0;
  check.kind = writable ? NameKind::file : NameKind::read_only_file;
  return check;
}

bool Matches(QStringView name, QStringView pattern) {
  // Greedy matching with one backtrack point, which is enough for "*" and "?".
  qsizetype n = 0, p = 0, star = -1, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == u'?' || pattern[p].toCaseFolded() == name[n].toCaseFolded())) {
      ++n, ++p;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++, resume = n;
    } else if (star >= 0) {
      // A mismatch after a "*" lets that star take one more character and tries again. With
      // "*.txt" and "a.b.txt" the try at the first "." fails on "b", and the one at the second "."
      // succeeds.
      p = star + 1, n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

}  // namespace

bool IsPattern(const QString& name) {
  return name.contains(u'*') || name.contains(u'?');
}

NameCheck CheckName(const QString& typed, const QString& base) {
  const QString text = typed.trimmed();
  const QString full = text.startsWith(u'/') ? text : Join(base, text);
  if (text.isEmpty() || !ValidComponents(text)) return {NameKind::invalid, full, {}, {}};
  const qsizetype slash = full.lastIndexOf(u'/');
  // For "/x" the slash is at 0, and left(0) would give an empty folder instead of the root.
  const QString folder = slash == 0 ? QString("/") : full.left(slash);
  const QString name = full.mid(slash + 1);

  struct stat st {};
  int error = 0;
  if (!Stat(folder, st, error)) {
    if (error != ENOENT && error != ENOTDIR) return {NameKind::invalid, full, folder, name};
    return {IsPattern(name) ? NameKind::pattern_no_folder : NameKind::no_path, full, folder, name};
  }
  if (!S_ISDIR(st.st_mode))
    return {IsPattern(name) ? NameKind::pattern_no_folder : NameKind::no_path, full, folder, name};
  // "docs/" typed in "/home" gives the folder "/home/docs" and an empty name, so the folder itself
  // is meant.
  if (name.isEmpty()) {
    const QString real = RealFolder(folder);
    return {NameKind::directory, real, real, QString()};
  }
  return InFolder(RealFolder(folder), name);
}

bool MatchesPatterns(const QString& name, const QString& patterns) {
  for (const QString& pattern : patterns.split(u';', Qt::SkipEmptyParts)) {
    const QString p = pattern.trimmed();
    // Matches would want a real "." for "*.*", and "README" would be left out.
    if (p == "*.*" || p == "*" || Matches(name, p)) return true;
  }
  return false;
}

}  // namespace korve
