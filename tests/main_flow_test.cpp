#include <gtest/gtest.h>

#include "support/scenario.h"
#include "support/temp_dir.h"

TEST(MainFlow, ReplayLoopEndsOnQAndOnEscape) {
    for (const char* key : {"q", "\x1b"}) {
        TempDir dir;
        Scenario s("LOADBMP=none.bmp");
        ASSERT_TRUE(s.started());
        s.fake.keys = {key};
        EXPECT_EQ(s.run_loop(), 0) << key;
        EXPECT_TRUE(s.fake.in_text_mode);
    }
}
