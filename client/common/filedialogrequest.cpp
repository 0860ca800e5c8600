#include "common/filedialogrequest.h"

namespace korve {

FileDialogRequest& FileRequest() {
  // Windows run on the one GUI thread, so a plain static is enough.
  static FileDialogRequest request;
  return request;
}

}  // namespace korve
