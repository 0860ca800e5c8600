// Text boxes limit what their field can hold on the wire and in records, which count bytes
// of UTF-8, not characters.
#pragma once

#include <QValidator>

class QLineEdit;

namespace korve {

class Utf8LengthValidator : public QValidator {
  Q_OBJECT

 public:
  Utf8LengthValidator(int max_bytes, QObject* parent) : QValidator(parent), max_bytes_(max_bytes) {}
  State validate(QString& input, int& position) const override;

 private:
  int max_bytes_;
};

// Lets `edit` take at most `max_bytes` bytes of UTF-8.
void LimitUtf8Length(QLineEdit* edit, int max_bytes);

}  // namespace korve
