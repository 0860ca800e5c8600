/*
 * Lets a person pick a file by typing a name or by choosing from lists of files, folders, places
 * and file types, and puts the outcome in request_. ShowFolder sets folder_ and patterns_ and then
 * refills the folder, file and place displays from them. The file list only writes into the name
 * field, and OkClick judges the text of that field, so chosen and typed names take the same path.
 * Patterns and folders lead back to ShowFolder, while names that pass go to Accept, which stores
 * them and closes. The constructor shows no folder, so ShowFolder must be called before the lists
 * have content.
 */
#include "windows/fdlgopen.h"

#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>

#include "common/help.h"
#include "common/layout.h"
#include "common/textlimit.h"
#include "penwright/desktop/places.h"
#include "windows/fdlgopen_check.h"
#include "windows/gcsmsgbx.h"

namespace korve {
namespace {

constexpr int kWidth = 7350, kHeight = 3495;
constexpr int kFileDialogHelpContext = 1400;
constexpr int kLevelRole = Qt::UserRole + 1;  // how deep a folder of the folder list sits
constexpr int kPathRole = Qt::UserRole;
constexpr int kIndentPixels = 10;

// The folder list shows the path down to the current folder, then the folders in it, each
// indented by its depth.
class IndentedFolders : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Only the left edge moves, so a deep entry gets narrower rather than running past the right
  // side: a folder at level 3 starts 30 pixels in.
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem shifted = option;
    shifted.rect.setLeft(option.rect.left() + kIndentPixels * index.data(kLevelRole).toInt());
    QStyledItemDelegate::paint(painter, shifted, index);
  }
};

bool Hidden(const QString& name) {
  return name.startsWith(u'.');
}

// Names that differ only in case are put in a fixed order by the second, exact comparison, so
// "README" comes before "readme" on each refill.
int CompareNames(const QString& a, const QString& b) {
  const int folded = a.compare(b, Qt::CaseInsensitive);
  return folded != 0 ? folded : a.compare(b);
}

// The place that holds `folder`: the longest place that is the folder or one above it.
int PlaceIndex(const std::vector<std::filesystem::path>& places, const QString& folder) {
  int best = -1;
  qsizetype best_length = -1;
  for (int i = 0; i < static_cast<int>(places.size()); ++i) {
    const QString place = QString::fromStdString(places[i].string());
    // The added slash keeps "/home" from claiming "/homework". For "/home/ann" both "/" and
    // "/home" hold the folder, and "/home" wins with 5 characters against 1.
    const bool holds = folder == place || place == "/" ||
                       folder.startsWith(place.endsWith(u'/') ? place : place + u'/');
    if (holds && place.size() > best_length) best = i, best_length = place.size();
  }
  return best;
}

}  // namespace

// BuildControls has to run first, because FillTypes adds to the drop-down list created there.
fdlgopen::fdlgopen(FileDialogRequest& request, std::vector<std::filesystem::path> places)
    : request_(request), places_(std::move(places)) {
  BuildControls();
  FillTypes();
}

void fdlgopen::BuildControls() {
  MakeFixedDialog(this, "fdlgopen", request_.DialogTitle.isEmpty() ? "Open" : request_.DialogTitle,
                  kWidth, kHeight);
  filename = MakeField(this, "filename", {120, 330, 3000, 315});
  LimitUtf8Length(filename, request_.MaxFileSize);
  MakeLabel(this, "lblFileName", "File &Name:", {120, 90, 3000, 210}, filename);
  filelist = MakeList(this, "filelist", {120, 690, 3000, 1860}, ListOrder::as_added);
  filtdescs = MakeDropDownList(this, "filtdescs", {120, 2880, 3000, 315});
  MakeLabel(this, "lblType", "List Files of &Type:", {120, 2640, 3000, 210}, filtdescs);

  // The order of adding carries the meaning here: the path from the root down, then the folders
  // inside. A list that sorted itself would break that tree.
  direclist = MakeList(this, "direclist", {3300, 690, 2640, 1860}, ListOrder::as_added);
  direclist->setItemDelegate(new IndentedFolders(direclist));
  direclist->setIconSize(QSize(16, 16));
  MakeLabel(this, "lblDirectories", "&Directories:", {3300, 90, 2640, 210}, direclist);
  curdirec = MakeLabel(this, "curdirec", QString(), {3300, 330, 2640, 315});
  drivelist = MakeDropDownList(this, "drivelist", {3300, 2880, 2640, 315});
  MakeLabel(this, "lblDrives", "Dri&ves:", {3300, 2640, 2640, 210}, drivelist);
  // Entries stand in the same order as places_, and DriveChosen and ShowPlace use the one's index
  // for the other, so neither may be sorted or filtered alone.
  for (const auto& place : places_) drivelist->addItem(QString::fromStdString(place.string()));

  btnOK = MakeButton(this, "btnOK", "OK", {6120, 330, 1095, 375});
  btnOK->setDefault(true);
  btnCancel = MakeButton(this, "btnCancel", "Cancel", {6120, 780, 1095, 375});

  connect(btnOK, &QPushButton::clicked, this, &fdlgopen::OkClick);
  connect(btnCancel, &QPushButton::clicked, this, &fdlgopen::reject);
  // Both signals are needed: arrow keys change the current entry without a click, and a click on
  // the entry that is already current changes nothing but should still put its name back over
  // typed text.
  connect(filelist, &QListWidget::itemClicked, this, &fdlgopen::FileChosen);
  connect(filelist, &QListWidget::currentItemChanged, this, &fdlgopen::FileChosen);
  connect(filelist, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    FileChosen(item);
    OkClick();
  });
  connect(direclist, &QListWidget::itemActivated, this, &fdlgopen::FolderChosen);
  // The activated signal comes from the person's choice and not from setCurrentIndex, so filling
  // or resetting these lists does not start a new listing.
  connect(drivelist, &QComboBox::activated, this, &fdlgopen::DriveChosen);
  connect(filtdescs, &QComboBox::activated, this, &fdlgopen::TypeChosen);
  // Enter in a list acts on the list's entry, and is not also the OK button's.
  filelist->installEventFilter(this);
  direclist->installEventFilter(this);
  SetHelpContextId(this, kFileDialogHelpContext);
  ShowHelpOnF1(this);
}

// The filter holds pairs of description and patterns: "Text|*.txt|All|*.*" splits into four parts
// and gives two types. A last part without a partner is ignored, so a closing bar does no harm,
// and an empty filter gives no types at all.
void fdlgopen::FillTypes() {
  const QStringList parts = request_.Filter.split(u'|');
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
    if (!parts[i].isEmpty() || !parts[i + 1].isEmpty()) filtdescs->addItem(parts[i], parts[i + 1]);
  // An index left from an earlier use that this filter does not have shows its first type.
  const int index = request_.FilterIndex;
  filtdescs->setCurrentIndex(index >= 0 && index < filtdescs->count() ? index : 0);
  patterns_ = TypePatterns();
}

// Each type carries its patterns as item data; without types, "*" stands in.
QString fdlgopen::TypePatterns() const {
  return filtdescs->count() > 0 ? filtdescs->currentData().toString() : QString("*");
}

// Both members must be set before the fill methods run, since those read them and take no
// arguments. Empty `patterns` means those of the chosen type. A typed pattern lasts while the
// person changes folder or drive, because those callers pass patterns_ back in.
void fdlgopen::ShowFolder(const QString& folder, const QString& patterns) {
  folder_ = folder;
  patterns_ = patterns.isEmpty() ? TypePatterns() : patterns;
  curdirec->setText(
      curdirec->fontMetrics().elidedText(folder_, Qt::ElideMiddle, curdirec->width()));
  curdirec->setToolTip(folder_);
  FillFolders();
  FillFiles();
  ShowPlace();
}

void fdlgopen::FillFolders() {
  direclist->clear();
  const QStyle* look = style();
  // The path down to the folder: each folder above it open, then the folders in it closed.
  QStringList path = folder_.split(u'/', Qt::SkipEmptyParts);
  QString at = "/";
  for (int level = 0; level <= path.size(); ++level) {
    // For "/home/ann" the levels give "/", "/home" and "/home/ann". Level 1 starts from an empty
    // string because adding to the root's "/" would give "//home".
    if (level > 0) at = (level == 1 ? QString() : at) + "/" + path[level - 1];
    auto* item = new QListWidgetItem(look->standardIcon(QStyle::SP_DirOpenIcon),
                                     level == 0 ? QString("/") : path[level - 1], direclist);
    item->setData(kPathRole, at);
    item->setData(kLevelRole, level);
    if (level == path.size()) direclist->setCurrentItem(item);
  }
  QStringList inside = QDir(folder_).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  inside.removeIf(Hidden);
  std::sort(inside.begin(), inside.end(),
            [](const QString& a, const QString& b) { return CompareNames(a, b) < 0; });
  for (const QString& name : inside) {
    auto* item = new QListWidgetItem(look->standardIcon(QStyle::SP_DirClosedIcon), name, direclist);
    // The root already ends in a slash, so it is joined without another one.
    item->setData(kPathRole, folder_ == "/" ? "/" + name : folder_ + "/" + name);
    item->setData(kLevelRole, static_cast<int>(path.size()) + 1);
  }
}

void fdlgopen::FillFiles() {
  filelist->clear();
  // QDir leaves out names with a leading period unless asked, so they are requested here and
  // sorted out below, where the patterns decide.
  QStringList files = QDir(folder_).entryList(QDir::Files | QDir::Hidden | QDir::System);
  // Hidden files show only for a pattern that asks for them by their leading period.
  const bool hidden_asked = patterns_.startsWith(u'.') || patterns_.contains(";.");
  // With "*.txt;.conf*" the ";." lets hidden names through to the pattern match; with "*.*" they
  // are dropped before it.
  files.removeIf([&](const QString& name) {
    return (Hidden(name) && !hidden_asked) || !MatchesPatterns(name, patterns_);
  });
  std::sort(files.begin(), files.end(),
            [](const QString& a, const QString& b) { return CompareNames(a, b) < 0; });
  const QSignalBlocker quiet(filelist);  // filling the list is no choice of a file
  filelist->addItems(files);
}

void fdlgopen::ShowPlace() {
  const int index = PlaceIndex(places_, folder_);
  const QSignalBlocker quiet(drivelist);
  // When no place holds the folder the index is -1, which leaves the drive list with nothing
  // chosen.
  drivelist->setCurrentIndex(index);
}

void fdlgopen::ProposeName(const QString& name) {
  filename->setText(name);
  SelectName();
}

void fdlgopen::SelectName() {
  // With the whole text selected, the next key typed replaces it.
  filename->selectAll();
  filename->setFocus();
}

void fdlgopen::Warn(const QString& text) {
  MsgBox(text, kMsgStyleWarning, windowTitle());
  SelectName();
}

void fdlgopen::OkClick() {
  const QString typed = filename->text().trimmed();
  if (typed.isEmpty()) return;
  // A relative name depends on the folder being shown, so folder_ goes along. The kind found
  // decides whether the dialog moves to another folder, warns and stays open, or accepts.
  const NameCheck check = CheckName(typed, folder_);
  const int flags = request_.Flags;
  switch (check.kind) {
    case NameKind::invalid:
      return Warn(check.full + kCrLf + "This filename is not valid.");
    case NameKind::pattern:
      ShowFolder(check.folder, check.name);
      return ProposeName(check.name);
    case NameKind::pattern_no_folder:
      return Warn(check.full + kCrLf + "Path does not exist." + kCrLf + kCrLf +
                  "Please verify that the correct path is given.");
    case NameKind::directory:
      // A typed folder resets the patterns to "*.*", unlike a folder opened from the list, which
      // keeps the current ones.
      ShowFolder(check.full, "*.*");
      return ProposeName("*.*");
    case NameKind::no_path:
      // Either flag refuses a missing folder, as a file that must exist needs its folder too. When
      // only the file is missing, kFilePathMustExist alone does not refuse it.
      if (flags & (kFilePathMustExist | kFileMustExist))
        return Warn(check.full + kCrLf + "Path does not exist." + kCrLf + kCrLf +
                    "Please verify that the correct path is given.");
      return Accept(check.full, check.name);
    case NameKind::no_file:
      if (flags & kFileMustExist)
        return Warn(check.full + kCrLf + "Cannot find this file." + kCrLf + kCrLf +
                    "Please verify that the correct path and filename are given.");
      return Accept(check.full, check.name);
    case NameKind::read_only_file:
    case NameKind::file:
      return Accept(check.full, check.name);
  }
}

void fdlgopen::Accept(const QString& full, const QString& name) {
  QString path = full, title = name;
  const bool exists = QFileInfo::exists(full);
  // With the default extension "TXT", "REPORT" becomes "REPORT.TXT", unless something named
  // "REPORT" already exists. This has to come before the question about replacing, which must ask
  // about the final path.
  if (!name.contains(u'.') && !exists && !request_.DefaultExt.isEmpty()) {
    path += "." + request_.DefaultExt;
    title += "." + request_.DefaultExt;
  }
  // A file that is there already is replaced only when the person says so.
  if ((request_.Flags & kFileAskBeforeReplacing) && QFileInfo(path).isFile() &&
      MsgBox(path + " already exists." + kCrLf + "Do you want to replace it?",
             kMsgStyleYesNoWarning, windowTitle()) != kMsgYes)
    return SelectName();
  // Nothing is stored until the question about replacing is settled, so a refusal leaves the
  // dialog open and the request's names as they were.
  request_.FileName = path;
  request_.FileTitle = title;
  request_.Cancelled = false;
  accept();
}

// Escape and the window's close button also end up here through QDialog, so the request is marked
// as cancelled however the dialog is dismissed.
void fdlgopen::reject() {
  request_.Cancelled = true;
  QDialog::reject();
}

void fdlgopen::FileChosen(QListWidgetItem* item) {
  if (item) filename->setText(item->text());
}

void fdlgopen::FolderChosen(QListWidgetItem* item) {
  if (!item) return;
  // The path is copied out first because ShowFolder clears the list, which deletes `item`.
  const QString folder = item->data(kPathRole).toString();
  const QFileInfo info(folder);
  // Listing a folder takes read permission and entering it takes execute permission. The check is
  // made now because the folder may have changed since the list was filled.
  if (!info.isDir() || !info.isReadable() || !info.isExecutable())
    return Warn(folder + kCrLf + "This folder cannot be opened.");
  // The canonical path follows symbolic links, so the list then shows the path to the link's
  // target.
  ShowFolder(info.canonicalFilePath(), patterns_);
}

void fdlgopen::DriveChosen(int index) {
  if (index < 0 || index >= static_cast<int>(places_.size())) return;
  const std::filesystem::path place = places_[index];
  if (!pw::desktop::place_available(place)) {
    // The drive list already shows the refused choice, so it is set back to the place of folder_
    // before the message appears.
    ShowPlace();
    return Warn("Drive " + QString::fromStdString(place.string()) + " is invalid!");
  }
  ShowFolder(QString::fromStdString(place.string()), patterns_);
}

void fdlgopen::TypeChosen(int index) {
  // Stored at once rather than in Accept, so the chosen type is kept in the request even if the
  // dialog is then cancelled.
  request_.FilterIndex = index;
  ShowFolder(folder_, TypePatterns());
  // Only an empty field or a pattern is overwritten: "*.txt" gives way to the new type's patterns,
  // while a name such as "plan.txt" stays.
  if (filename->text().trimmed().isEmpty() || IsPattern(filename->text()))
    filename->setText(TypePatterns());
}

bool fdlgopen::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (watched == direclist) FolderChosen(direclist->currentItem());
      if (watched == filelist && filelist->currentItem()) {
        // The field may have been edited since this entry became current, so its name is written
        // again before OkClick reads it.
        FileChosen(filelist->currentItem());
        OkClick();
      }
      // The key is consumed even when there was no entry to act on. As the list does not see it
      // either, itemActivated cannot open the folder a second time.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace korve
