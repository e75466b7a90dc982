/*
 * Checks that RenderTable pads columns to their widest cell plus two blanks, drops padding at line
 * ends and prints the header even without rows.
 */
#include "ctl/table.h"

#include <gtest/gtest.h>

namespace tidewell::ctl {
namespace {

TEST(RenderTableTest, ColumnsAlignToTheWidestCellWithoutTrailingBlanks) {
  EXPECT_EQ(RenderTable({"ID", "PAIR", "CRON"}, {{"1", "documents", "0 3 * * *"}, {"12", "x", ""}}),
            "ID  PAIR       CRON\n"
            "1   documents  0 3 * * *\n"
            "12  x\n");
  EXPECT_EQ(RenderTable({"UTC", "LOCAL"}, {}), "UTC  LOCAL\n");
}

}  // namespace
}  // namespace tidewell::ctl
