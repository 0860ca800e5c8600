// The client's 3-D panels: a bevelled label, raised for captions and headers, sunken (inset)
// for the values it shows.
#pragma once

#include <QLabel>
#include <QString>

namespace korve {

enum class Bevel { raised, inset };

QLabel* MakePanel3D(QWidget* parent, const QString& name, const QString& caption, Bevel bevel);

}  // namespace korve
