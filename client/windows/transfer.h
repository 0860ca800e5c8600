// Moving a document's file between the host and a local file: the fetch ("saf(f=...):getdoc")
// and the store ("saf:putdoc"), each with the progress window.
#pragma once

#include <QString>

class QWidget;

namespace korve {

class HostCallback;
class Session;

// Where a transfer's progress window belongs: the window it is centred over, and the host
// callback control whose events wait until the transfer is over.
struct TransferView {
  QWidget* owner = nullptr;
  HostCallback* callback = nullptr;
};

struct TransferOutcome {
  enum class Kind { done, failed, cancelled };
  Kind kind = Kind::failed;
  QString reply;  // a fetch: the local file written; a store: the host's reply
  bool Done() const { return kind == Kind::done; }
  bool Cancelled() const { return kind == Kind::cancelled; }
};

// The fetch's option list names the local file between double quotes, so a path that holds
// one cannot be named: it would end the name early and send the file somewhere else.
bool FetchableLocalPath(const QString& local);
// The message for such a path (style 16, "Error").
QString UnfetchablePathMessage(const QString& local);

// "saf(f=\"LOCAL\"):getdoc GROUP DOCUMENT".
QString FetchRequest(const QString& local, const QString& group_id, const QString& document_id);
// "saf:putdoc GROUP DOCUMENT".
QString StoreRequest(const QString& group_id, const QString& document_id);

// Fetches the document's file to `local` (a path FetchableLocalPath accepts). Done when the
// library named the file it wrote; a transfer the person cancelled leaves `local` as it was.
TransferOutcome FetchDocument(Session& session, const TransferView& view, const QString& local,
                              const QString& group_id, const QString& document_id);
// Stores `local` as the document's file. Done when the host answered "OK"; a cancelled one
// leaves the host's file as it was.
TransferOutcome StoreDocument(Session& session, const TransferView& view, const QString& local,
                              const QString& group_id, const QString& document_id);

}  // namespace korve
