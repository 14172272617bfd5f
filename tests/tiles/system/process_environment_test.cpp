#include "tiles/system/process_environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace tavelorn {
namespace {

// A farm may set an index variable to nothing: that is a value the caller judges, not a
// variable left unset.
TEST(ProcessEnvironment, TellsAnEmptyValueFromAnUnsetVariable) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
    };
    const Case kCases[] = {
        {"TAVELORN_TILES_TEST_SET", "17"},
        {"TAVELORN_TILES_TEST_EMPTY", ""},
        {"TAVELORN_TILES_TEST_UNSET", std::nullopt},
    };
    for (const Case& c : kCases) {
        if (c.value) {
            ASSERT_EQ(setenv(c.name, c.value->c_str(), 1), 0);
        } else {
            ASSERT_EQ(unsetenv(c.name), 0);
        }
        EXPECT_EQ(process_environment_variable(c.name), c.value) << c.name;
        unsetenv(c.name);
    }
}

}  // namespace
}  // namespace tavelorn
