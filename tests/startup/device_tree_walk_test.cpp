// The guard over trees from outside, on trees that pass libfdt's header
// check: sound layouts pass, each malformed one is refused.

#include "startup/device_tree_walk.h"

#include <gtest/gtest.h>
#include <libfdt.h>

#include "tests/startup/malformed_trees.h"
#include "tests/startup/sound_trees.h"

namespace {

using malformed_trees::Blocks;
using malformed_trees::Malformed;

TEST(DeviceTreeGuard, SoundLayoutsPass) {
  Blocks dtc = malformed_trees::board();
  Blocks version16 = dtc;
  version16.version = 16;
  // libfdt's own writer puts the map at 48 and may leave gaps.
  Blocks spaced = dtc;
  spaced.reservations_at = 48;
  spaced.structure_at = 68;
  spaced.strings_at = spaced.structure_at + uint32_t(spaced.structure.size()) + 3;
  spaced.tail = 5;
  for (const Blocks& blocks : {dtc, version16, spaced}) {
    const auto tree = malformed_trees::assemble(blocks);
    ASSERT_EQ(fdt_check_header(tree.data()), 0);
    EXPECT_TRUE(device_tree_walks_end(tree.data()));
    EXPECT_TRUE(device_tree_is_sound(tree.data()));
  }
}

// Every version and block order that libfdt reads fully passes both checks.
class DeviceTreeGuardSound : public testing::TestWithParam<sound_trees::Sound> {};

TEST_P(DeviceTreeGuardSound, Passes) {
  const auto& tree = GetParam().tree;
  ASSERT_EQ(fdt_version(tree.data()), GetParam().version);
  ASSERT_EQ(fdt_check_full(tree.data(), tree.size()), 0);
  EXPECT_TRUE(device_tree_walks_end(tree.data()));
  EXPECT_TRUE(device_tree_is_sound(tree.data()));
}

INSTANTIATE_TEST_SUITE_P(Layouts, DeviceTreeGuardSound, testing::ValuesIn(sound_trees::layouts()),
                         [](const testing::TestParamInfo<sound_trees::Sound>& info) {
                           return info.param.name;
                         });

class DeviceTreeGuardRefusal : public testing::TestWithParam<Malformed> {};

TEST_P(DeviceTreeGuardRefusal, IsRefused) {
  const auto tree = GetParam().make();
  ASSERT_EQ(fdt_check_header(tree.data()), 0);
  EXPECT_EQ(device_tree_walks_end(tree.data()), GetParam().walks_end);
  EXPECT_FALSE(device_tree_is_sound(tree.data()));
}

INSTANTIATE_TEST_SUITE_P(Trees, DeviceTreeGuardRefusal,
                         testing::ValuesIn(malformed_trees::kMalformed),
                         [](const testing::TestParamInfo<Malformed>& info) {
                           return info.param.name;
                         });

}  // namespace
