#include "tiles/plan/plan_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/replace_file.h"
#include "support/scratch_directory.h"
#include "tiles/tile_images.h"

namespace tavelorn {
namespace {

using testing::ScratchDirectory;

class PlanDirectoryTest : public ::testing::Test {
  protected:
    // A 2-tile plan in plan/ with its files, a renderer temporary and a file of the user's.
    void SetUp() override {
        scratch.write("plan/manifest.json",
                      format_manifest(testing::grid_manifest(4, 2, {2, 1})));
        for (const char* name : {"tile-0.ppm", "tile-0.progress.json", "tile-1.ppm",
                                 ".tile-1.progress.json.tmp-7-99", "notes.txt"}) {
            scratch.write(std::string("plan/") + name, "x");
        }
    }

    std::vector<std::string> left() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(scratch.file("plan"))) {
            names.push_back(entry.path().filename().string());
        }
        std::ranges::sort(names);
        return names;
    }

    ScratchDirectory scratch;
};

TEST_F(PlanDirectoryTest, AFreshOrForeignDirectoryIsFine) {
    EXPECT_TRUE(claim_plan_directory(scratch.file("new"), false));
    scratch.write("other/notes.txt", "x");
    EXPECT_TRUE(claim_plan_directory(scratch.file("other"), false));
}

TEST_F(PlanDirectoryTest, ADirectoryWithAPlanIsRefused) {
    const auto claimed = claim_plan_directory(scratch.file("plan"), false);
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error(),
              scratch.file("plan") +
                  " already holds a manifest and 4 tile files of another plan; "
                  "plan into a new directory, or add --overwrite to remove "
                  "that plan's files first");
    EXPECT_EQ(left().size(), 6u);
}

TEST_F(PlanDirectoryTest, OverwriteRemovesExactlyThePlansFiles) {
    // The records of how a tile's render ended and of the stitched image belong to the plan.
    for (const char* name : {"tile-0.run.json", ".tile-1.run.json.tmp-3-4", "stitched.json",
                             ".stitched.json.tmp-5-6"}) {
        scratch.write(std::string("plan/") + name, "x");
    }
    ASSERT_TRUE(claim_plan_directory(scratch.file("plan"), true));
    EXPECT_EQ(left(), std::vector<std::string>{"notes.txt"});
}

TEST_F(PlanDirectoryTest, OverwriteRefusesWhatNoManifestExplains) {
    scratch.write("plan/tile-9.ppm", "x");  // of no plan the manifest knows
    auto claimed = claim_plan_directory(scratch.file("plan"), true);
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error(), scratch.file("plan") +
                                   " holds tile files that its manifest does not list, "
                                   "such as tile-9.ppm; remove them first (nothing was "
                                   "removed)");
    EXPECT_EQ(left().size(), 7u);  // refused before removing: the old plan stays whole

    // A manifest that cannot be read names no files, so nothing is removed.
    SetUp();
    scratch.write("plan/manifest.json", "{");
    claimed = claim_plan_directory(scratch.file("plan"), true);
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error().rfind("cannot tell which files belong to the plan in " +
                                        scratch.file("plan") + ", so nothing was removed: ",
                                    0),
              0u);
    EXPECT_EQ(left().size(), 7u);  // the six of SetUp and tile-9.ppm
}

// What makes a plan's claim atomic: of two plans installing their manifest, the second
// finds the first's and changes nothing.
TEST_F(PlanDirectoryTest, OnlyTheFirstManifestIsInstalled) {
    const std::string target = scratch.file("race/manifest.json");
    std::filesystem::create_directory(scratch.file("race"));
    EXPECT_EQ(create_file_if_absent(target, "first"), true);
    EXPECT_EQ(create_file_if_absent(target, "second"), false);
    EXPECT_EQ(scratch.read("race/manifest.json"), "first");
    // No temporary is left behind by the one that lost.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.file("race")),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
}  // namespace tavelorn
