// formMain's controls, placed by the twips of the window's design.
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>

#include "common/help.h"
#include "common/panel3d.h"
#include "common/twips.h"
#include "session/hostcallback.h"
#include "windows/formmain.h"

namespace korve {
namespace {

constexpr int kWindowWidth = 9090, kWindowHeight = 5670;
constexpr int kMainHelpContext = 1000;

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

QLabel* MakePicture(QWidget* parent, const char* name, QStyle::StandardPixmap which) {
  auto* picture = new QLabel(parent);
  picture->setObjectName(name);
  picture->setPixmap(parent->style()->standardIcon(which).pixmap(16, 16));
  picture->setVisible(false);
  return picture;
}

}  // namespace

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
  // The design's face where the desktop has it, else a plain sans-serif of about its width.
  QFont font;
  font.setFamilies({"MS Sans Serif", "Microsoft Sans Serif", "Tahoma", "Arial", "Liberation Sans"});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(8.25);
  setFont(font);
  SetHelpContextId(this, kMainHelpContext);

  MainCallback = new HostCallback(session_.library(), this);
  MainCallback->setObjectName("MainCallback");
  BuildLists();
  BuildRightColumn();
  BuildDetails();
  picClosed = MakePicture(this, "picClosed", QStyle::SP_DirClosedIcon);
  picOpen = MakePicture(this, "picOpen", QStyle::SP_DirOpenIcon);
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
}

}  // namespace korve
