// formMain's configuration handler.
#include "windows/formconfig.h"
#include "windows/formmain.h"

namespace korve {

void formMain::btnConfig_Click() {
  formConfig config(session_, this);
  config.exec();
}

}  // namespace korve
