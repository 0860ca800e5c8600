#pragma once

#include <QDialog>

namespace korve {

// The About window: the product's name, its version and its credits. The caller shows it
// modally (exec) and discards it; its Close button closes it.
class formAbout : public QDialog {
  Q_OBJECT

 public:
  explicit formAbout(QWidget* parent = nullptr);
};

}  // namespace korve
