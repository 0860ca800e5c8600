// formHelp: the client's help window, showing the help file's topics by help context id. One
// window serves the whole program; it belongs to the window that last asked for help, so it
// stays usable beside a modal window.
#pragma once

#include <QString>
#include <QWidget>

#include "common/help.h"

class QLineEdit;
class QPushButton;
class QTextBrowser;

namespace korve {

class formHelp : public QWidget {
  Q_OBJECT

 public:
  // The help viewer of the program (see SetHelpViewer): carries out one help call.
  static void WinHelp(const HelpCall& call);
  // The open help window, if any.
  static formHelp* Current();

  explicit formHelp(QWidget* owner);
  void ShowTopic(const QString& file, const QString& anchor);
  void ShowSearch(const QString& file);

 private slots:
  void btnContents_Click();
  void btnBack_Click();
  void edtSearch_Return();

 private:
  bool Open(const QString& file);

  QString file_;
  QPushButton* btnContents = nullptr;
  QPushButton* btnBack = nullptr;
  QLineEdit* edtSearch = nullptr;
  QTextBrowser* txtHelp = nullptr;
};

// The anchor of a help context id's topic in the help file.
QString HelpAnchor(int context);
// The topic of `anchor` cut out of the help file's text (empty when it has none).
QString HelpTopicText(const QString& html, const QString& anchor);

}  // namespace korve
