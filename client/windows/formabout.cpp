/*
 * Builds the whole About window in its constructor: labels, a rule and a Close button stacked in
 * one column. The helpers each make one piece, and the window's children are owned by Qt's parent
 * links, so nothing here deletes them. The steps depend on their order: the font comes before the
 * labels that derive from it, and the size is settled before the window is centred.
 */
#include "windows/formabout.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace korve {
namespace {

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setAlignment(Qt::AlignHCenter);
  return label;
}

QLabel* MakeProductName(QWidget* parent) {
  QLabel* label = MakeLabel(parent, "lblProduct", QStringLiteral("Penwright"));
  QFont font = label->font();
  // Scaled from the font that the label takes from the window, so 10 points become 18 and a larger
  // main font enlarges the name too.
  font.setPointSizeF(font.pointSizeF() * 1.8);
  font.setBold(true);
  label->setFont(font);
  return label;
}

QFrame* MakeRule(QWidget* parent) {
  auto* rule = new QFrame(parent);
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Sunken);
  return rule;
}

// The row has no parent until the caller adds it to a layout, which then owns it. The equal
// stretches on both sides keep the button in the middle.
QHBoxLayout* CloseRow(QPushButton* close) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(close);
  row->addStretch();
  return row;
}

void CentreOnScreen(QWidget* window, QWidget* parent) {
  const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
  // Subtracting the window's own centre turns a centre point into a top left corner: centre (959,
  // 519) and a 300 by 200 window, centre (149, 99), give (810, 420).
  if (screen) window->move(screen->availableGeometry().center() - window->rect().center());
}

}  // namespace

formAbout::formAbout(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("formAbout"));
  // A window of its own does not inherit its owner's looks: it is given the main window's
  // colours and font, before anything is measured in them.
  if (parent) {
    setPalette(parent->window()->palette());
    setFont(parent->window()->font());
  }
  setWindowTitle(QStringLiteral("About Penwright"));
  // CustomizeWindowHint drops the default title bar buttons, so just the hints named here apply.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setModal(true);

  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setObjectName(QStringLiteral("btnClose"));
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  // Holds the window at the size its contents ask for, so it cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->addWidget(MakeProductName(this));
  layout->addWidget(MakeLabel(this, "lblVersion",
                              QStringLiteral("Version %1").arg(QStringLiteral(PENWRIGHT_VERSION))));
  layout->addSpacing(8);
  layout->addWidget(MakeRule(this));
  layout->addSpacing(8);
  layout->addWidget(
      MakeLabel(this, "lblDescription",
                QStringLiteral("A shared-document catalogue for the bulletin-board host.")));
  layout->addWidget(MakeLabel(this, "lblCredits", QStringLiteral("Penwright team")));
  layout->addSpacing(12);
  layout->addLayout(CloseRow(close));

  // Before this the window still has a default size, and centring would work from the wrong
  // rectangle.
  adjustSize();
  CentreOnScreen(this, parent);
}

}  // namespace korve
