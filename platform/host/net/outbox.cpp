/*
 * A stage's index stays valid because stages are only ever appended, so callers can keep what
 * slot() gave them.
 */
#include "net/outbox.h"

#include <utility>

namespace pw::host::net {

std::size_t Outbox::slot(BatchQueue& queue) {
  for (std::size_t i = 0; i < stages_.size(); ++i) {
    if (stages_[i].queue == &queue) return i;
  }
  stages_.push_back(Stage{&queue, {}});
  return stages_.size() - 1;
}

void Outbox::push(std::size_t slot, InlineJob job) {
  Stage& stage = stages_[slot];
  if (!open_) return stage.queue->push(std::move(job));
  stage.jobs.push_back(std::move(job));
  // Nothing here clears the vector, so push_all() must leave it empty.
  if (stage.jobs.size() >= kGroup) stage.queue->push_all(stage.jobs);
}

void Outbox::close() {
  open_ = false;
  for (Stage& s : stages_) {
    if (!s.jobs.empty()) s.queue->push_all(s.jobs);
  }
}

}  // namespace pw::host::net
