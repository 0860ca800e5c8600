// The file dialog's name check, by the local file system's rules: a name is components
// separated by "/", each 1 to 255 bytes without NUL; blanks are allowed; "*" and "?" only in
// the last component, where they make a pattern; "." and ".." are names. A relative name is
// completed against a folder.
#pragma once

#include <QString>
#include <QStringList>

namespace korve {

enum class NameKind {
  invalid,            // not a valid name, or its attributes cannot be read
  pattern,            // a pattern in an existing folder
  pattern_no_folder,  // a pattern in a folder that does not exist
  no_path,            // its folder does not exist (also a name ending in "/" that does not)
  no_file,            // the file does not exist, its folder does
  directory,          // the name is a folder
  read_only_file,     // an existing file that cannot be written
  file,               // an existing file
};

struct NameCheck {
  NameKind kind = NameKind::invalid;
  QString full;    // the name completed to a full path
  QString folder;  // the folder of the name part (for a folder: the folder itself)
  QString name;    // the name part: a file name, a pattern, or empty
};

// `name` without the blanks around it, completed against `folder` when it is relative. Existing
// folders are named by their real paths, so ".." and links lead where the file system says.
NameCheck CheckName(const QString& name, const QString& folder);

// Whether `name` matches one of `patterns` ("*.txt;*.doc"), as the desktop's file dialogs
// match: letter case ignored, "*" any run of characters, "?" any one, "*.*" every name.
bool MatchesPatterns(const QString& name, const QString& patterns);

// Whether a name part holds a pattern.
bool IsPattern(const QString& name);

}  // namespace korve
