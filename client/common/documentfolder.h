// Where an edit keeps its local copy of a document: a folder of its own for each document
// under the documents folder, home folder + "/KORVEX/DOCUMENT/" + group id + "/" + document id,
// so that two documents with the same file name never share a copy.
#pragma once

#include <QString>

namespace korve {

// The documents folder under the client's home folder.
QString DocumentsFolder(const QString& home_folder);

// An id as one folder name that stays inside its parent: "%" becomes "%25", "/" "%2F", and a
// leading "." "%2E" (so neither "." nor ".." can stand).
QString EncodedFolderName(const QString& id);

// The local copy of a document's file named `file_name` (a plain name).
QString DocumentCopyPath(const QString& home_folder, const QString& group_id,
                         const QString& document_id, const QString& file_name);

}  // namespace korve
