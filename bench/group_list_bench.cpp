// The group listing ("sa:grplst", followed to its end) of a user who is in no group: the
// host steps through every group record and lists none. Beside it, one statement reading
// every group row's blob in key order.
#include <memory>

#include "catalogue.h"
#include "catalogue_records.h"
#include "host_client.h"
#include "paired_timing.h"
#include "raw_catalogue.h"

namespace pw::bench {
namespace {

Expected<TimedPair, BenchError> group_listing_pair(const RunOptions& options) {
  auto catalogue = cached_catalogue(group_catalogue(options));
  if (!catalogue) return unexpected(catalogue.error());
  auto host = HostClient::open(catalogue->data_dir, kOutsider);
  if (!host) return unexpected(host.error());
  auto raw = RawCatalogue::open(catalogue->raw_db);
  if (!raw) return unexpected(raw.error());
  std::shared_ptr<HostClient> client = std::move(*host);
  std::shared_ptr<RawCatalogue> table = std::move(*raw);
  auto record = std::make_shared<GroupRecord>();
  const auto groups = static_cast<std::size_t>(catalogue->shape.groups);
  return TimedPair{
      // The first answer ends the listing: a reply would be a group the outsider may use.
      [client] { return client->query("grplst", "sa:grplst").kind == host::Answer::Kind::reject; },
      [table, record, groups] {
        bool complete = table->scan_groups(*record) == groups;
        benchmark::DoNotOptimize(*record);
        return complete;
      },
      std::to_string(groups) + " groups"};
}

void register_group_list(const RunOptions& options) {
  add_paired("grplst_outsider", options, 1, [options] { return group_listing_pair(options); });
}

}  // namespace
}  // namespace pw::bench

int main(int argc, char** argv) {
  return pw::bench::run_benchmarks(argc, argv, pw::bench::register_group_list);
}
