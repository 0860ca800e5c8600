/*
 * Turns a file's bytes into text that QTextDocument hands back unchanged, and that text into bytes
 * again. DecodeBytes first settles one line-end style for the whole file, then walks the bytes,
 * taking valid sequences as characters and escaping the rest byte by byte. EncodeText reverses
 * both steps and needs the crlf value that DecodeBytes returned; with the other value the line
 * ends would change.
 */
#include "byte_text.h"

#include <QList>
#include <algorithm>

namespace pw::notepad {
namespace {

constexpr char32_t kByteEscape = 0x10FE00;  // + the byte: U+10FE00..U+10FEFF
constexpr char32_t kLineSeparator = 0x2028;
constexpr char32_t kParagraphSeparator = 0x2029;

bool IsEscape(char32_t c) {
  return c >= kByteEscape && c <= kByteEscape + 0xFF;
}

// Characters that QTextDocument turns into something else.
bool ChangedByTheWidget(char32_t c) {
  return c == u'\r' || c == kLineSeparator || c == kParagraphSeparator || c == 0xFDD0 ||
         c == 0xFDD1 || IsEscape(c);
}

// The length of the valid UTF-8 sequence at `at` (shortest form, no surrogates, at most
// U+10FFFF) and its character; 0 when the byte there starts none.
int Utf8Sequence(const QByteArray& bytes, qsizetype at, char32_t& c) {
  const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char first = byte(at);
  int length;
  char32_t least;
  if (first < 0x80) {
    c = first;
    return 1;
  } else if (first >= 0xC2 && first <= 0xDF) {
    length = 2, least = 0x80, c = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3, least = 0x800, c = first & 0x0F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4, least = 0x10000, c = first & 0x07;
  } else {
    return 0;
  }
  if (at + length > bytes.size()) return 0;
  for (int i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  // The lead byte does not rule out every bad form: E0 80 80 passes the continuation checks but
  // gives 0, below the 0x800 that three bytes must reach, so it is refused.
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

void Append(QString& text, char32_t c) {
  if (QChar::requiresSurrogates(c)) {
    text.append(QChar(QChar::highSurrogate(c)));
    text.append(QChar(QChar::lowSurrogate(c)));
  } else {
    text.append(QChar(static_cast<char16_t>(c)));
  }
}

void AppendUtf8(QByteArray& bytes, char32_t c) {
  const auto put = [&](char32_t b) { bytes.append(static_cast<char>(b)); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6)), put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12)), put(0x80 | ((c >> 6) & 0x3F)), put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18)), put(0x80 | ((c >> 12) & 0x3F)), put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

// False for a file with mixed line ends or no LF at all. In "a\r\nb\n" the second LF has no CR, so
// the CR of the first stays in the text as an escape and is written back.
bool AllLinesEndWithCrLf(const QByteArray& bytes) {
  bool any = false;
  for (qsizetype i = bytes.indexOf('\n'); i >= 0; i = bytes.indexOf('\n', i + 1)) {
    if (i == 0 || bytes[i - 1] != '\r') return false;
    any = true;
  }
  return any;
}

}  // namespace

DecodedText DecodeBytes(const QByteArray& bytes) {
  DecodedText decoded;
  decoded.crlf = AllLinesEndWithCrLf(bytes);
  decoded.text.reserve(bytes.size());
  for (qsizetype at = 0; at < bytes.size();) {
    if (decoded.crlf && bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n') {
      decoded.text.append(u'\n');
      at += 2;
      continue;
    }
    char32_t c = 0;
    const int length = Utf8Sequence(bytes, at, c);
    if (length > 0 && !ChangedByTheWidget(c)) {
      Append(decoded.text, c);
      at += length;
      continue;
    }
    // A valid character that the widget would change is escaped whole: U+2028, bytes E2 80 A8,
    // becomes U+10FEE2, U+10FE80, U+10FEA8. For an invalid byte the length is 0, so max takes one
    // byte and decoding resumes at the next.
    for (int i = 0; i < std::max(length, 1); ++i)
      Append(decoded.text, kByteEscape + static_cast<unsigned char>(bytes[at + i]));
    at += std::max(length, 1);
  }
  return decoded;
}

QByteArray EncodeText(const QString& raw, bool crlf) {
  QByteArray bytes;
  bytes.reserve(raw.size());
  // toUcs4 joins surrogate pairs; IsEscape could not recognise the halves, as its range lies above
  // U+FFFF.
  for (char32_t c : raw.toUcs4()) {
    if (c == kParagraphSeparator || c == kLineSeparator || c == u'\n')
      bytes.append(crlf ? "\r\n" : "\n");
    else if (IsEscape(c))
      bytes.append(static_cast<char>(c - kByteEscape));
    else
      AppendUtf8(bytes, c);
  }
  return bytes;
}

}  // namespace pw::notepad
