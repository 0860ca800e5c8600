// formMain's controls, placed by the twips of the window's design.
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRawFont>

#include "common/help.h"
#include "common/panel3d.h"
#include "common/twips.h"
#include "session/hostcallback.h"
#include "windows/formmain.h"

namespace korve {
namespace {

constexpr int kWindowWidth = 9090, kWindowHeight = 5670;
constexpr int kMainHelpContext = 1000;
constexpr const char* kDesignFace = "MS Sans Serif";
constexpr qreal kDesignPointSize = 8.25;
// A stand-in face is made no smaller than this to fit the design's widths.
constexpr qreal kSmallestPointSize = 7.0;
constexpr qreal kPointSizeStep = 0.25;
// The longest title, description or keyword list (59 characters) in ordinary text, to measure
// a stand-in face by.
constexpr const char* kLongestValue = "Minutes of the quarterly planning meeting, with the budget.";
constexpr int kDetailWidth = 5070;  // twips: the title, description and keyword panels

const QColor kFolderEdge(0x80, 0x60, 0x00), kFolderFace(0xF0, 0xC8, 0x40),
    kFolderInside(0xC8, 0x98, 0x20);

// The pictures of a group entry: a closed folder, and an open one whose front has dropped.
QPixmap FolderPicture(bool open) {
  QPixmap picture(16, 16);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(kFolderEdge);
  if (!open) {
    painter.setBrush(kFolderFace);
    painter.drawRect(1, 2, 5, 2);   // the tab
    painter.drawRect(1, 4, 13, 9);  // the folder
    return picture;
  }
  painter.setBrush(kFolderInside);
  painter.drawRect(1, 2, 5, 2);
  painter.drawRect(1, 4, 12, 9);  // the back, seen from inside
  QPainterPath front;
  front.moveTo(1, 13);
  front.lineTo(4, 7);
  front.lineTo(15, 7);
  front.lineTo(12, 13);
  front.closeSubpath();
  painter.setBrush(kFolderFace);
  painter.drawPath(front);
  return picture;
}

// A font with the design's face where the desktop has it; else a plain sans-serif, made as
// large as the design's size and no larger than lets the longest detail fit the width the
// window was designed for.
QFont DesignFont() {
  QFont font;
  font.setFamilies({kDesignFace, "Microsoft Sans Serif", "Tahoma", "Arial", "Liberation Sans"});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(kDesignPointSize);
  // The face of the glyphs drawn: the desktop may give a stand-in the design's name.
  if (QRawFont::fromFont(font).familyName() == kDesignFace) return font;
  const int room = Twips(kDetailWidth) - 2 * (1 + 3);  // less the panel's bevel and indent
  for (qreal size = kDesignPointSize; size >= kSmallestPointSize; size -= kPointSizeStep) {
    font.setPointSizeF(size);
    if (QFontMetrics(font).horizontalAdvance(kLongestValue) <= room) return font;
  }
  font.setPointSizeF(kSmallestPointSize);
  return font;
}

void Place(QWidget* widget, int left, int top, int width, int height) {
  widget->setGeometry(Twips(left), Twips(top), Twips(width), Twips(height));
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, int left,
                        int top, int width, int height) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  button->setAutoDefault(false);
  Place(button, left, top, width, height);
  return button;
}

QListWidget* MakeSortedList(QWidget* parent, const char* name, int left, int top, int width,
                            int height) {
  auto* list = new QListWidget(parent);
  list->setObjectName(name);
  list->setFrameShape(QFrame::Panel);
  list->setFrameShadow(QFrame::Sunken);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSortingEnabled(true);
  list->setUniformItemSizes(true);
  list->setIconSize(QSize(16, 16));
  Place(list, left, top, width, height);
  return list;
}

QLabel* MakeDetail(QWidget* frame, const char* name, const QString& caption, int label_left,
                   int label_width, int left, int top, int width) {
  auto* label = new QLabel(caption, frame);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Place(label, label_left, top, label_width, 255);
  QLabel* panel = MakePanel3D(frame, name, QString(), Bevel::inset);
  Place(panel, left, top, width, 255);
  label->setBuddy(panel);
  return panel;
}

QLabel* MakePicture(QWidget* parent, const char* name, bool open) {
  auto* picture = new QLabel(parent);
  picture->setObjectName(name);
  picture->setPixmap(FolderPicture(open));
  picture->setVisible(false);
  return picture;
}

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  for (const int size : {16, 32, 64}) {
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 32.0, size / 32.0);
    painter.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.5));
    painter.setBrush(Qt::white);
    const QPointF page[] = {{6, 2}, {20, 2}, {26, 8}, {26, 30}, {6, 30}};
    painter.drawPolygon(page, 5);  // a page with a folded corner
    painter.setPen(QPen(QColor(0x90, 0x90, 0x90), 1.5));
    for (int line = 12; line <= 24; line += 4)
      painter.drawLine(QPointF(10, line), QPointF(20, line));
    painter.setPen(QPen(QColor(0x20, 0x30, 0x90), 3.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(14, 26), QPointF(29, 9));  // the pen
    icon.addPixmap(picture);
  }
  return icon;
}

void formMain::BuildControls() {
  setObjectName("formMain");
  setWindowTitle("Penwright");
  // A fixed single border: no maximise button, no resizing.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(Twips(kWindowWidth), Twips(kWindowHeight));
  QPalette grey = palette();
  grey.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
  setPalette(grey);
  setAutoFillBackground(true);
  setFont(DesignFont());
  setWindowIcon(ProgramIcon());
  SetHelpContextId(this, kMainHelpContext);

  MainCallback = new HostCallback(session_.library(), this);
  MainCallback->setObjectName("MainCallback");
  BuildLists();
  BuildRightColumn();
  BuildDetails();
  picClosed = MakePicture(this, "picClosed", false);
  picOpen = MakePicture(this, "picOpen", true);
}

void formMain::BuildLists() {
  pnlGroupsHeader = MakePanel3D(this, "pnlGroupsHeader", "Document Groups", Bevel::raised);
  Place(pnlGroupsHeader, 60, 60, 3285, 300);
  lstGroups = MakeSortedList(this, "lstGroups", 60, 360, 3285, 3405);
  btnAddGroup = MakeButton(this, "btnAddGroup", "Add", 60, 3825, 1065, 345);
  btnEditGroup = MakeButton(this, "btnEditGroup", "Edit", 1170, 3825, 1065, 345);
  btnDeleteGroup = MakeButton(this, "btnDeleteGroup", "Delete", 2280, 3825, 1065, 345);

  pnlDocumentsHeader = MakePanel3D(this, "pnlDocumentsHeader", "Documents", Bevel::raised);
  Place(pnlDocumentsHeader, 3405, 60, 4005, 300);
  lstDocuments = MakeSortedList(this, "lstDocuments", 3405, 360, 4005, 3405);
  btnAddDocument = MakeButton(this, "btnAddDocument", "Add", 3405, 3825, 1305, 345);
  btnEditDocumentInfo = MakeButton(this, "btnEditDocumentInfo", "Edit", 4755, 3825, 1305, 345);
  btnDeleteDocument = MakeButton(this, "btnDeleteDocument", "Delete", 6105, 3825, 1305, 345);
}

void formMain::BuildRightColumn() {
  btnClose = MakeButton(this, "btnClose", "&Close", 7500, 60, 1530, 375);
  btnHelp = MakeButton(this, "btnHelp", "&Help", 7500, 480, 1530, 375);
  btnAbout = MakeButton(this, "btnAbout", "&About", 7500, 900, 1530, 375);
  btnConfig = MakeButton(this, "btnConfig", "C&onfiguration", 7500, 1320, 1530, 375);
}

void formMain::BuildDetails() {
  Frame3D1 = new QGroupBox("Document Information:", this);
  Frame3D1->setObjectName("Frame3D1");
  // An etched 3-D frame with its caption on the top edge, whatever the desktop's style.
  Frame3D1->setStyleSheet(
      "QGroupBox#Frame3D1 { border: 2px groove #808080; margin-top: 7px; }"
      "QGroupBox#Frame3D1::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; }");
  Place(Frame3D1, 60, 4230, 8970, 1380);

  pnlTitle = MakeDetail(Frame3D1, "pnlTitle", "Title:", 90, 1560, 1680, 240, 5070);
  pnlDescription =
      MakeDetail(Frame3D1, "pnlDescription", "Description:", 90, 1560, 1680, 510, 5070);
  pnlKeywords = MakeDetail(Frame3D1, "pnlKeywords", "Keywords:", 90, 1560, 1680, 780, 5070);
  pnlLastUpdatedBy =
      MakeDetail(Frame3D1, "pnlLastUpdatedBy", "Last modified by:", 90, 1560, 1680, 1050, 1920);
  pnlDateTime = MakeDetail(Frame3D1, "pnlDateTime", "Date/Time:", 3660, 1020, 4740, 1050, 2010);
  btnDownloadDocument =
      MakeButton(Frame3D1, "btnDownloadDocument", "&Download Document", 6840, 240, 2040, 345);
  btnEditDocument = MakeButton(Frame3D1, "btnEditDocument", "&Edit Document", 6840, 615, 2040, 345);
  btnUpdateDocument =
      MakeButton(Frame3D1, "btnUpdateDocument", "&Upload Document", 6840, 990, 2040, 345);
  // The frame's style sheet keeps the window's font from its children: it is given to each.
  for (QWidget* child : Frame3D1->findChildren<QWidget*>()) child->setFont(font());
}

}  // namespace korve
