#include "common/panel3d.h"

namespace korve {

QLabel* MakePanel3D(QWidget* parent, const QString& name, const QString& caption, Bevel bevel) {
  auto* panel = new QLabel(caption, parent);
  panel->setObjectName(name);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(bevel == Bevel::raised ? QFrame::Raised : QFrame::Sunken);
  panel->setLineWidth(1);
  panel->setTextFormat(Qt::PlainText);
  // Values are shown as they are: an access-key "&" or markup in a title stays literal.
  panel->setTextInteractionFlags(Qt::NoTextInteraction);
  panel->setAlignment(bevel == Bevel::raised ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
  if (bevel == Bevel::inset) panel->setIndent(3);
  return panel;
}

}  // namespace korve
