// free_port(): a port given to one test is given to no other test while that one runs,
// whether the other asks in the same process or in another (a suite run beside it).

#include "support/free_port.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int TAKEN = 300; // far more than the ports a test takes, enough to meet a repeat

TEST(FreePort, NoPortIsGivenTwiceWhileItsTakerRuns) {
    std::set<int> mine;
    for (int i = 0; i < TAKEN; ++i) {
        const int port = test_support::free_port();
        ASSERT_GT(port, 0);
        EXPECT_TRUE(mine.insert(port).second) << "port " << port << " given twice";
    }

    // Another process asks while this one holds its ports: it gets others.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipe_fds[0]);
        for (int i = 0; i < TAKEN; ++i) {
            const int port = test_support::free_port();
            if (::write(pipe_fds[1], &port, sizeof port) != sizeof port) ::_exit(2);
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::vector<int> theirs;
    int port = 0;
    while (::read(pipe_fds[0], &port, sizeof port) == sizeof port)
        theirs.push_back(port);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(theirs.size(), static_cast<size_t>(TAKEN));
    for (const int p : theirs)
        EXPECT_EQ(mine.count(p), 0u) << "port " << p << " given to both";
}

} // namespace
