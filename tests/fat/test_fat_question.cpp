// The table-copy question as a terminal front end asks it.
#include "fat/fat_copy_question.h"

#include <gtest/gtest.h>

#include <sstream>

namespace rtv {
namespace {

TEST(FatCopyQuestionTerminal, AnswersAndDefaults) {
    struct Case {
        const char* input;
        bool secondary, dontAsk;
    };
    const Case cases[] = {
        {"", true, true},           // no answer at all: the dialog's defaults
        {"\n\n", true, true},       // Enter twice: the defaults
        {"1\nn\n", false, false},
        {"1\n", false, true},
        {" 2 \nno\n", true, false},
        {"x\ny\n", true, true},     // anything but 1 keeps the second copy
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::istringstream in(c.input);
        std::ostringstream out;
        const FatCopyAnswer a = terminalFatCopyQuestion(in, out)(0x123, 0, "Additional info: X");
        EXPECT_EQ(a.UseSecondary, c.secondary);
        EXPECT_EQ(a.DontAskAgain, c.dontAsk);
        EXPECT_NE(out.str().find("Additional info: X"), std::string::npos);
        EXPECT_NE(out.str().find("File Allocation Table inconsistency detected"), std::string::npos);
        EXPECT_EQ(out.str().find("<B>"), std::string::npos);
    }
    for (int copy : {1, 2}) {
        const FatCopyAnswer a = fixedFatCopyAnswer(copy)(1, 2, "");
        EXPECT_EQ(a.UseSecondary, copy == 2);
        EXPECT_TRUE(a.DontAskAgain);
    }
}

} // namespace
} // namespace rtv
