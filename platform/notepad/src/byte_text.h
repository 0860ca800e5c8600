// The editor keeps a file's bytes as they were, whatever they are: the text it shows is
// decoded so that encoding it again gives the same bytes. Valid UTF-8 is shown as its
// characters. Every byte that is not part of valid UTF-8, and every character that the text
// widget would not give back unchanged (a carriage return outside CR LF, the line and paragraph
// separators, the frame marks), is shown as a character of its own from a private-use range,
// one per byte; a character of that range in the file is shown the same way, so that nothing
// is ambiguous.
#pragma once

#include <QByteArray>
#include <QString>

namespace pw::notepad {

struct DecodedText {
  QString text;       // lines separated by "\n"
  bool crlf = false;  // every line of the file ended with CR LF
};

DecodedText DecodeBytes(const QByteArray& bytes);

// The bytes of a document's raw text (blocks separated by the paragraph separator, as
// QTextDocument::toRawText gives them), its lines ended with CR LF when `crlf`.
QByteArray EncodeText(const QString& raw, bool crlf);

}  // namespace pw::notepad
