// The file dialog request: the one program-wide record that a caller fills before it calls the
// file dialog routine, and reads afterwards. Fields that a caller does not set keep the values
// of the previous use.
#pragma once

#include <QString>

namespace korve {

// Bits of the flags, with the values of the Windows common file dialog.
inline constexpr int kFileAskBeforeReplacing = 2;
inline constexpr int kFileHideReadOnly = 4;
inline constexpr int kFilePathMustExist = 2048;
inline constexpr int kFileMustExist = 4096;  // implies kFilePathMustExist

struct FileDialogRequest {
  int Flags = 0;
  QString FileName;          // in: the proposed name; out: the chosen file, full path
  QString FileTitle;         // out: the name part of the chosen file
  QString Filter;            // description|patterns|description|patterns...; patterns split at ";"
  int FilterIndex = 0;       // the type shown first, from 0; the person's choice afterwards
  QString DefaultExt;        // added with a period to a typed name without one that names no file
  QString DialogTitle;       // the caption; empty keeps "Open"
  QString InitDir;           // set by the routine from the remembered directory
  int MaxFileSize = 4096;    // the longest name the name box takes, in bytes
  bool CancelError = false;  // Cancel is reported as an error
  bool Cancelled = false;    // out: the person cancelled
};

// The program's file dialog request.
FileDialogRequest& FileRequest();

}  // namespace korve
