// The catalogue's texts as they travel between the client and the module, typed: each is read
// from its text and written back to it by the rules of the request protocol. Document fields
// are separated by TAB, group fields by "|"; a member list is user ids each followed by a TAB.
#pragma once

#include <QString>
#include <QStringList>

namespace korve {

// An entry of the document list: the reply text of "sa:doclist", title, group id, document id
// and server path with a TAB between two.
struct DocumentListEntry {
  QString title;
  QString group_id;
  QString document_id;
  QString server_path;

  static DocumentListEntry Parse(const QString& text);
  QString Compose() const;
  // The document's file name: the text after the last "\" or "/" of the server path.
  QString FileName() const;
};

// Whether a file name from the host may be used locally as it is: not empty, not "." or "..",
// no "/" or "\" and no control character.
bool IsPlainFileName(const QString& name);

// The reply of "sa:docinfo": nine fields, each followed by a TAB.
struct DocumentDetails {
  QString group_id;
  QString document_id;
  QString title;
  QString description;
  QString keywords;
  QString server_path;
  QString modified_by;
  QString date;  // the host's date text, blank when never stored
  QString time;

  static DocumentDetails Parse(const QString& text);
  QString Compose() const;
  // What the details show as the date and time: "NEVER" when the date is blank, else the
  // date, " - " and the time.
  QString DateTimeText() const;
};

// The document data text of the document entry window and the data block of "sa:adddoc" and
// "sa:upddoc": group id, document id, title, description, keywords and server path, with a TAB
// between two fields and none after the last.
struct DocumentData {
  QString group_id;
  QString document_id;
  QString title;
  QString description;
  QString keywords;
  QString server_path;

  // Reads the first six fields, so it also takes the group id alone (a new document) and a
  // details reply (an edited one).
  static DocumentData Parse(const QString& text);
  QString Compose() const;
  // The document list entry of this document.
  DocumentListEntry ListEntry() const;
};

// The group data text: the reply of "sa:getgrp" and the data block of "sa:addgroup" and
// "sa:updgroup": group id, "|", title, "|", member list.
struct GroupData {
  QString group_id;
  QString title;
  QStringList members;

  // A member list without a TAB after its last user id reads the same as one with it.
  static GroupData Parse(const QString& text);
  // Every member followed by a TAB, the last one too.
  QString Compose() const;
};

// Whether a text can stand as one field of a document data text: no TAB, which would start
// the next field, and no CR or LF.
bool FitsDocumentField(const QString& text);
// Whether a text can stand as a group id, a group title or a member id of a group data text:
// no "|", which would start the next field, no TAB, which would start the next member, and no
// CR or LF.
bool FitsGroupField(const QString& text);

// Whether two user ids name the same user for the host, which compares them ignoring the
// letter case of ASCII letters (and of no others).
bool SameUserId(const QString& a, const QString& b);

}  // namespace korve
