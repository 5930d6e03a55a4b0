// The feedback tool's command line: whole, exact, case-sensitive switches anywhere in the list.
#include "feedback_main.hpp"

#include <gtest/gtest.h>

namespace {

TEST(FeedbackSwitches, OnlyWholeExactArgumentsAreSwitches) {
    struct Case {
        std::vector<std::string> args;
        bool silent, update;
    };
    const Case cases[] = {
        {{"exit_survey"}, false, false},
        {{"exit_survey", "/S"}, true, false},
        {{"exit_survey", "/silent"}, true, false},
        {{"exit_survey", "/S", "/UPDATE"}, true, true},
        {{"exit_survey", "/UPDATE", "/silent"}, true, true},
        {{"exit_survey", "x", "/UPDATE", "/UPDATE"}, false, true},
        {{"exit_survey", "/s", "/SILENT", "/update", "/Update", "-S", "/S=1", "/S ", " /S",
          "/UPDATE=1", "-UPDATE", "--silent"},
         false,
         false},
        // The program's own path is scanned too, as the whole command line is.
        {{"/S"}, true, false},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (auto& a : c.args) trace += "[" + a + "]";
        SCOPED_TRACE(trace);
        const auto s = exit_survey::scan_switches(c.args);
        EXPECT_EQ(s.silent, c.silent);
        EXPECT_EQ(s.update, c.update);
    }
}

}  // namespace
