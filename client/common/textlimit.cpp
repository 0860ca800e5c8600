#include "common/textlimit.h"

#include <QLineEdit>

namespace korve {

QValidator::State Utf8LengthValidator::validate(QString& input, int&) const {
  return input.toUtf8().size() <= max_bytes_ ? Acceptable : Invalid;
}

void LimitUtf8Length(QLineEdit* edit, int max_bytes) {
  // A character is at least one byte: the character limit is a cheap first bound.
  edit->setMaxLength(max_bytes);
  edit->setValidator(new Utf8LengthValidator(max_bytes, edit));
}

}  // namespace korve
