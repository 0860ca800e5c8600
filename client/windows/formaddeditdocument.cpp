#include "windows/formaddeditdocument.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "common/centerwindow.h"
#include "common/exchange.h"
#include "common/help.h"
#include "common/layout.h"
#include "common/textlimit.h"
#include "session/catalogue.h"
#include "windows/gcsmsgbx.h"

namespace korve {
namespace {

constexpr int kWidth = 7425, kHeight = 2970;
constexpr int kDocumentHelpContext = 2000;
// What each box takes, in bytes of UTF-8.
constexpr int kIdBytes = 8, kTextBytes = 59, kPathBytes = 120;

const QString kNote =
    "The \"Server Path & Filename\" field is used to define where this document will be placed "
    "on the server. You must use the same extension as the file you plan to upload. After you "
    "press save, you will be prompted to upload a file.";

// Limits `edit` to `bytes` and fills it with `value`. A value from the host that is longer
// than the box would take is kept whole (the record allows it): cut, it would be saved cut.
void FillLimited(QLineEdit* edit, int bytes, const QString& value) {
  LimitUtf8Length(edit, std::max(bytes, static_cast<int>(value.toUtf8().size())));
  edit->setText(value);
}

bool Refuse(const QString& message, QLineEdit* field) {
  MsgBox(message, kMsgStyleError, "Error");
  field->setFocus();
  return false;
}

}  // namespace

formAddEditDocument::formAddEditDocument(QWidget* owner) : QDialog(owner) {
  BuildControls();
  Fill(DialogExchange());
  CenterWindow(this);
}

void formAddEditDocument::BuildControls() {
  MakeSizableWindow(this, "formAddEditDocument", "Add / Edit a Document", kWidth, kHeight);
  SetHelpContextId(this, kDocumentHelpContext);
  ShowHelpOnF1(this);
  Frame1 = MakeFrame3D(this, "Frame1", "Document Information:", {60, 0, 5955, 1815});
  const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
  edtId = MakePanelField(Frame1, "edtId", {1860, 300, 1515, 315});
  MakeLabel(Frame1, "Label5", "Document ID:", {240, 360, 1515, 195}, nullptr, right);
  edtTitle = MakePanelField(Frame1, "edtTitle", {1860, 660, 3975, 315});
  MakeLabel(Frame1, "Label1", "Title:", {1320, 720, 495, 195}, nullptr, right);
  edtDescription = MakePanelField(Frame1, "edtDescription", {1860, 1020, 3975, 315});
  MakeLabel(Frame1, "Label2", "Description:", {660, 1080, 1155, 195}, nullptr, right);
  // The keywords pass through an edit unchanged: their box and label exist, never shown.
  edtKeywords = MakePanelField(Frame1, "edtKeywords", {1860, 1380, 3975, 315});
  edtKeywords->parentWidget()->hide();
  MakeLabel(Frame1, "Label3", "Keywords:", {660, 1440, 1155, 195}, nullptr, right)->hide();
  edtFileName = MakePanelField(Frame1, "edtFileName", {1860, 1380, 3975, 315});
  MakeLabel(Frame1, "Label4", "Server Path & Filename:", {120, 1440, 1695, 195}, nullptr, right);
  Panel3D6 = MakePanel3D(this, "Panel3D6", kNote, Bevel::raised, {60, 1920, 5955, 975});
  Panel3D6->setWordWrap(true);
  Panel3D6->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  Panel3D6->setMargin(4);
  FitCaptions(this);

  btnSave = MakeButton(this, "btnSave", "&Save", {6120, 60, 1215, 375});
  btnSave->setDefault(true);
  btnSave->setEnabled(false);
  btnCancel = MakeButton(this, "btnCancel", "&Cancel", {6120, 480, 1215, 375});
  btnHelp = MakeButton(this, "btnHelp", "&Help", {6120, 900, 1215, 375});
  SetHelpContextId(btnHelp, kDocumentHelpContext);
  SetCancelButton(this, btnCancel);
  // The design's tab order: the fields from the document id down, then the buttons.
  setTabOrder(edtId, edtTitle);
  setTabOrder(edtTitle, edtDescription);
  setTabOrder(edtDescription, edtKeywords);
  setTabOrder(edtKeywords, edtFileName);
  setTabOrder(edtFileName, btnSave);
  setTabOrder(btnSave, btnCancel);
  setTabOrder(btnCancel, btnHelp);

  connect(btnSave, &QPushButton::clicked, this, &formAddEditDocument::btnSave_Click);
  connect(btnCancel, &QPushButton::clicked, this, &formAddEditDocument::reject);
  connect(btnHelp, &QPushButton::clicked, this, &formAddEditDocument::btnHelp_Click);
  // The document id is not among them: typing only an id does not make an entry worth saving.
  for (QLineEdit* field : {edtTitle, edtDescription, edtKeywords, edtFileName})
    connect(field, &QLineEdit::textChanged, this, &formAddEditDocument::Field_Change);
}

void formAddEditDocument::Fill(const QString& received) {
  const DocumentData data = DocumentData::Parse(received);
  group_id_ = data.group_id;
  const bool existing = !data.document_id.isEmpty();
  edtId->setEnabled(!existing);
  FillLimited(edtId, kIdBytes, data.document_id);
  FillLimited(edtTitle, kTextBytes, data.title);
  FillLimited(edtDescription, kTextBytes, data.description);
  FillLimited(edtKeywords, kTextBytes, data.keywords);
  FillLimited(edtFileName, kPathBytes, data.server_path);
  // An existing entry whose fields are all empty changes no box as it fills; it is ready to
  // save all the same, as every other existing entry is.
  if (existing) Field_Change();
  loading_ = false;
  (existing ? edtTitle : edtId)->setFocus();
}

void formAddEditDocument::Field_Change() {
  if (!loading_) btnSave->setEnabled(true);
}

void formAddEditDocument::btnSave_Click() {
  const QString id = edtId->text();
  if (id.trimmed().isEmpty()) {
    Refuse("The Document-Id must not be left blank!", edtId);
    return;
  }
  if (id.contains(u' ')) {
    Refuse("There must not be any spaces in the Document Id!", edtId);
    return;
  }
  if (!CheckFields()) return;
  DialogExchange() = DocumentData{group_id_,           id,
                                  edtTitle->text(),    edtDescription->text(),
                                  edtKeywords->text(), edtFileName->text()}
                         .Compose();
  accept();
}

// A TAB would start another field of the data block and shift every field after it; a line
// break does not belong in a one-line field. The keywords are not checked: nobody types them,
// and they go back as the host gave them.
bool formAddEditDocument::CheckFields() {
  const std::pair<QLineEdit*, const char*> fields[] = {
      {edtId, "Document-Id"},
      {edtTitle, "Title"},
      {edtDescription, "Description"},
      {edtFileName, "Server Path & Filename"},
  };
  for (const auto& [field, name] : fields)
    if (!FitsDocumentField(field->text()))
      return Refuse(QString("The %1 must not contain a TAB or a line break!").arg(name), field);
  return true;
}

void formAddEditDocument::reject() {
  DialogExchange().clear();
  QDialog::reject();
}

void formAddEditDocument::btnHelp_Click() {
  ShowHelp(btnHelp, kHelpContext);
}

}  // namespace korve
