/*
 * Checks the form of system error texts, the message followed by the code in parentheses, which
 * other tests compare word for word.
 */
#include "base/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tavelorn {
namespace {

TEST(OsErrorText, IsSystemMessageThenCodeInParentheses) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(ENOSPC), "No space left on device (os error 28)");
    EXPECT_EQ(os_error_text(ENOTDIR), "Not a directory (os error 20)");
}

TEST(OsErrorText, UnknownCodeStillHasTheForm) {
    // The message for an unknown code varies by C library, so only the surrounding form is
    // checked.
    const std::string text = os_error_text(98765);
    EXPECT_TRUE(text.ends_with(" (os error 98765)")) << text;
    EXPECT_NE(text.front(), ' ');
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace tavelorn
