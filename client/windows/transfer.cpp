/*
 * Moves documents between the host and local files and turns the host's reply into a
 * TransferOutcome. Both directions set up a TransferProgress first and keep it alive across the
 * session call, then hand the reply and the cancel state to Outcome.
 */
#include "windows/transfer.h"

#include "session/session.h"
#include "windows/formprogress.h"

namespace korve {
namespace {

TransferOutcome Outcome(bool done, bool cancelled, const QString& reply) {
  TransferOutcome outcome;
  // A transfer that was through before the cancel took hold is done all the same.
  outcome.kind = done        ? TransferOutcome::Kind::done
                 : cancelled ? TransferOutcome::Kind::cancelled
                             : TransferOutcome::Kind::failed;
  outcome.reply = reply;
  return outcome;
}

}  // namespace

bool FetchableLocalPath(const QString& local) {
  // FetchRequest puts the path between double quotes, so a quote inside it would end the path
  // early.
  return !local.contains(u'"');
}

QString UnfetchablePathMessage(const QString& local) {
  return local + "\r\n" +
         "A document cannot be received into a file whose path holds a double quote (\").";
}

QString FetchRequest(const QString& local, const QString& group_id, const QString& document_id) {
  return "saf(f=\"" + local + "\"):getdoc " + group_id + " " + document_id;
}

QString StoreRequest(const QString& group_id, const QString& document_id) {
  return "saf:putdoc " + group_id + " " + document_id;
}

TransferOutcome FetchDocument(Session& session, const TransferView& view, const QString& local,
                              const QString& group_id, const QString& document_id) {
  // Refused before the progress is set up or the host is asked; the outcome is failed, with an
  // empty reply.
  if (!FetchableLocalPath(local)) return Outcome(false, false, QString());
  TransferProgress progress(session, view.callback, view.owner, "Downloading Document", local);
  const QString reply = QString::fromStdString(
      session.Query(FetchRequest(local, group_id, document_id).toStdString()));
  return Outcome(!reply.isEmpty(), progress.Cancelled(), reply);
}

TransferOutcome StoreDocument(Session& session, const TransferView& view, const QString& local,
                              const QString& group_id, const QString& document_id) {
  TransferProgress progress(session, view.callback, view.owner, "Uploading Document", local);
  const QString reply = QString::fromStdString(
      session.Put(StoreRequest(group_id, document_id).toStdString(), local.toStdString()));
  // Only the exact text OK counts as stored, while a fetch takes any non-empty reply as success.
  return Outcome(reply == "OK", progress.Cancelled(), reply);
}

}  // namespace korve
