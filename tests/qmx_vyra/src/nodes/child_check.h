#pragma once
// For scenarios run in a child process: a failed check says where and ends the child with status 1,
// which the parent's test reports.
#include "Nubo/core/os/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#define CHILD_CHECK(condition)                                                                               \
    do                                                                                                       \
    {                                                                                                        \
        if(!(condition))                                                                                     \
        {                                                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);               \
            std::exit(1);                                                                                    \
        }                                                                                                    \
    } while(0)

// The process's command line, as the program would have parsed it: one option, such as "-node".
inline void UseProcessOptions(const char* option)
{
    const char* argv[] = {"qmx_vyra_tests", option};
    static os::CommandLine process(2, argv);
    if(os::CommandLine* first = os::CommandLine::GetMutable(); first != &process)
        first->SetOption(rt::String_Ref(option + 1), {});
}

// The scenario in a child process of its own, which must end with status 0. The child starts afresh
// (the parent has threads of its own), so it shares no node or fence with the parent.
template <typename Scenario> void RunInChild(Scenario scenario)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            scenario();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
