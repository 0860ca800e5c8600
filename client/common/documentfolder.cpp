/*
 * Builds the path of a document's local copy, encoding both ids but taking the file name as given.
 */
#include "common/documentfolder.h"

namespace korve {

QString DocumentsFolder(const QString& home_folder) {
  return home_folder + "/KORVEX/DOCUMENT";
}

QString EncodedFolderName(const QString& id) {
  // "%" goes first, or the "%" of a new "%2F" would be encoded again: "a/b" would become
  // "a%252Fb".
  QString name = QString(id).replace("%", "%25").replace("/", "%2F");
  if (name.startsWith(u'.')) name.replace(0, 1, "%2E");
  return name;
}

QString DocumentCopyPath(const QString& home_folder, const QString& group_id,
                         const QString& document_id, const QString& file_name) {
  return DocumentsFolder(home_folder) + "/" + EncodedFolderName(group_id) + "/" +
         EncodedFolderName(document_id) + "/" + file_name;
}

}  // namespace korve
