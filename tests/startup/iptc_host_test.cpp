// The IPTC dictionary through the host services table (entries 140 to 143
// and 149), as a plug-in sees it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/host.h"
#include "metadata/iptc.h"

namespace lmx {
namespace {

TEST(HostIptcDictionary, RecordsAndDescriptors) {
  const HostServices* host = GetPluginInterface();
  // Each entry is fetched by its index in the host table and cast to the function type it is
  // called with; a missing entry would come back null, which the assertion below guards.
  auto count = HostEntry<int (*)()>(host, 140);
  auto numberAt = HostEntry<int (*)(int)>(host, 141);
  auto datasets = HostEntry<int (*)(int)>(host, 142);
  auto at = HostEntry<const IptcDatasetDescriptor* (*)(int, int)>(host, 143);
  auto name = HostEntry<const char* (*)(int)>(host, 149);
  ASSERT_TRUE(count && numberAt && datasets && at && name);
  // Seven records; the one at position 6 has number 240, which holds no datasets, so at(240, 0)
  // gives null.
  EXPECT_EQ(count(), 7);
  EXPECT_EQ(numberAt(6), 240);
  EXPECT_EQ(datasets(2), 70);
  EXPECT_EQ(datasets(240), 0);
  EXPECT_STREQ(name(3), "NewsPhoto");
  EXPECT_STREQ(name(4), "Unknown");
  // at takes a record number and a position within that record: position 11 of record 2 is dataset
  // 25.
  const IptcDatasetDescriptor* d = at(2, 11);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->dataset, 25u);
  EXPECT_STREQ(d->name, "Keywords");
  EXPECT_EQ(at(240, 0), nullptr);
}

}  // namespace
}  // namespace lmx
