#include "net/outbox.h"

#include <utility>

namespace pw::host::net {

void Outbox::push(BatchQueue& queue, InlineJob job) {
  if (!open_) return queue.push(std::move(job));
  Stage* stage = nullptr;
  for (Stage& s : stages_) {
    if (s.queue == &queue) {
      stage = &s;
      break;
    }
  }
  if (!stage) stage = &stages_.emplace_back(Stage{&queue, {}});
  stage->jobs.push_back(std::move(job));
  if (stage->jobs.size() >= kGroup) queue.push_all(stage->jobs);
}

void Outbox::close() {
  open_ = false;
  for (Stage& s : stages_) {
    if (!s.jobs.empty()) s.queue->push_all(s.jobs);
  }
}

}  // namespace pw::host::net
