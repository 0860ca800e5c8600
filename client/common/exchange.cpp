#include "common/exchange.h"

namespace korve {

QString& DialogExchange() {
  // Windows run on the one GUI thread, so a plain static is enough.
  static QString text;
  return text;
}

}  // namespace korve
