/*
 * Checks that ProcessManager forks a child that runs a callback, hands back pipe streams for the
 * child's input and output only when asked, logs how each child ended, and sends the child's
 * standard error to a file at a fixed path. Each test starts children through the one shared
 * instance and closes the streams it was given, so that end of file reaches the other side. It
 * then waits by name, which returns the wait status. The callbacks end by their return value, by
 * an _exit code or by a signal, so a test can check the status and the log line together.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/Helpers.h"
#include "common/Logger.h"
#include "common/PrivateFile.h"
#include "common/ProcessManager.h"
#include "tests/support/TestSupport.h"

namespace {

using qvtest::readFile;

// Each test logs into its own file and starts children that write the child
// log file, which nothing else may touch meanwhile.
class ProcessManagerTest : public ::testing::Test {
  protected:
    // Removing the child log before each test keeps a file left by an earlier test out of the
    // contents and mode read later.
    void SetUp() override { ::unlink(ProcessManager::kChildErrorLogPath); }

    // Holds everything the manager logged since this fixture's capture began; tests search it for
    // whole lines.
    std::string log() const { return log_.contents(); }

    qvtest::TempDir tempDir_;
    // Declared after tempDir_ because members are built in declaration order; swapping them would
    // read the path of a TempDir not yet built.
    const std::string dir_ = tempDir_.path();
    qvtest::LogCapture log_;
};

bool writeGreeting(FILE*, FILE* out) {
    std::fputs("hello from the child\n", out);
    return true;
}

// Returns only after reading end of file, so the child ends only once the parent's write end is
// closed.
bool upperCaseEcho(FILE* in, FILE* out) {
    int c;
    while ((c = std::fgetc(in)) != EOF) {
        std::fputc(std::toupper(c), out);
    }
    return true;
}

// _exit ends the child at once, without going back into the manager; the distinct codes 3 and 5
// show which child's status came back.
bool exitWithThree(FILE*, FILE*) {
    ::_exit(3);
}
bool exitWithFive(FILE*, FILE*) {
    ::_exit(5);
}
// As LogsHowEachChildEnded shows, a false return gives exit status 1 and a true one gives 0.
bool returnFalse(FILE*, FILE*) {
    return false;
}
bool doNothing(FILE*, FILE*) {
    return true;
}

// SIGKILL cannot be caught, so the child ends by signal 9 and the return is never reached.
bool killSelf(FILE*, FILE*) {
    ::raise(SIGKILL);
    return true;
}

// The exit status encodes which streams the child received: 1 for input, 2 for output. For
// example, output alone gives 0 + 2 = 2.
bool reportStreams(FILE* in, FILE* out) {
    ::_exit((in == nullptr ? 0 : 1) + (out == nullptr ? 0 : 2));
}

// Flushed before returning, so the text is in the child's standard error file whatever its
// buffering.
bool complainOnStandardError(FILE*, FILE*) {
    std::fputs("child complains\n", stderr);
    std::fflush(stderr);
    return true;
}

bool reportBrokenPipeAction(FILE*, FILE* out) {
    struct sigaction action = {};
    ::sigaction(SIGPIPE, nullptr, &action);
    std::fputs(action.sa_handler == SIG_DFL ? "default" : "changed", out);
    return true;
}

}  // namespace

// Sets SIGPIPE to be ignored in this process, as the filter does, then checks that the child still
// starts with the default action. The earlier action is put back at the end.
TEST_F(ProcessManagerTest, ChildStartsWithTheDefaultBrokenPipeAction) {
    // The filter ignores SIGPIPE; its children must not inherit that.
    struct sigaction previous = {};
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    ProcessManager& manager = ProcessManager::instance();
    FILE* out = nullptr;
    ASSERT_TRUE(manager.createProcess("pipe-action", reportBrokenPipeAction, nullptr, &out));
    EXPECT_EQ(qvtest::readStream(out), "default");
    std::fclose(out);
    EXPECT_EQ(manager.wait("pipe-action"), 0);
    ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(ProcessManagerTest, ChildOutputArrivesThroughThePipeUntilEndOfFile) {
    ProcessManager& manager = ProcessManager::instance();
    FILE* out = nullptr;
    ASSERT_TRUE(manager.createProcess("writer", writeGreeting, nullptr, &out));
    ASSERT_NE(out, nullptr);
    // readStream reads to end of file, which comes once the child's write end is closed.
    EXPECT_EQ(qvtest::readStream(out), "hello from the child\n");
    std::fclose(out);

    int status = manager.wait("writer");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string const text = log();
    EXPECT_NE(text.find("[Info] Start create process: writer\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Info] writer exited with status 0\n"), std::string::npos) << text;
}

TEST_F(ProcessManagerTest, BothPipesCarryDataAndEndOfFileBothWays) {
    ProcessManager& manager = ProcessManager::instance();
    FILE* in = nullptr;
    FILE* out = nullptr;
    ASSERT_TRUE(manager.createProcess("echo", upperCaseEcho, &in, &out));
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    std::fputs("print me\n", in);
    std::fclose(in);  // the child sees end of input only if no one else holds the write end
    EXPECT_EQ(qvtest::readStream(out), "PRINT ME\n");
    std::fclose(out);
    EXPECT_EQ(manager.wait("echo"), 0);
}

TEST_F(ProcessManagerTest, ChildGetsOnlyTheStreamsAskedFor) {
    ProcessManager& manager = ProcessManager::instance();
    struct Case {
        bool wantIn;
        bool wantOut;
        int expectedExit;
    } cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 2}, {true, true, 3}};
    for (const Case& c : cases) {
        FILE* in = nullptr;
        FILE* out = nullptr;
        // A null pointer in place of a stream pointer asks for no pipe on that side.
        ASSERT_TRUE(manager.createProcess("streams", reportStreams, c.wantIn ? &in : nullptr,
                                          c.wantOut ? &out : nullptr));
        EXPECT_EQ(in != nullptr, c.wantIn);
        EXPECT_EQ(out != nullptr, c.wantOut);
        int status = manager.wait("streams");
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.expectedExit);
        if (in) std::fclose(in);
        if (out) std::fclose(out);
    }
}

TEST_F(ProcessManagerTest, LogsHowEachChildEnded) {
    ProcessManager& manager = ProcessManager::instance();
    struct Case {
        const char* name;
        ProcessCallback callback;
        const char* expectedLine;
    } cases[] = {
        {"quitter", exitWithThree, "[Info] quitter exited with status 3\n"},
        {"failing", returnFalse, "[Info] failing exited with status 1\n"},
        {"idle", doNothing, "[Info] idle exited with status 0\n"},
        {"victim", killSelf, "[Info] victim received signal 9\n"},
    };
    for (const Case& c : cases) {
        FILE* out = nullptr;
        ASSERT_TRUE(manager.createProcess(c.name, c.callback, nullptr, &out));
        // The output is closed unread because none of these callbacks writes anything.
        std::fclose(out);
        manager.wait(c.name);
        EXPECT_NE(log().find(c.expectedLine), std::string::npos) << c.expectedLine << log();
    }
    // A second wait on "victim" returns the recorded status, so the signal can still be checked
    // after the loop.
    int const status = manager.wait("victim");
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST_F(ProcessManagerTest, SecondChildUnderOneNameReplacesTheFirst) {
    ProcessManager& manager = ProcessManager::instance();
    FILE* first = nullptr;
    FILE* second = nullptr;
    ASSERT_TRUE(manager.createProcess("twice", exitWithThree, nullptr, &first));
    ASSERT_TRUE(manager.createProcess("twice", exitWithFive, nullptr, &second));
    // Waiting by name yields 5, the second child's status, because the second child has replaced
    // the first under the name.
    EXPECT_EQ(WEXITSTATUS(manager.wait("twice")), 5);
    std::fclose(first);
    std::fclose(second);
    // waitpid(-1) reaps every remaining child until none is left, so the replaced one does not
    // stay a zombie into later tests.
    while (::waitpid(-1, nullptr, 0) > 0) {  // the replaced child is this test's to reap
    }
}

TEST_F(ProcessManagerTest, WaitingAgainOrForAnUnknownNameDoesNotBlockOrThrow) {
    ProcessManager& manager = ProcessManager::instance();
    FILE* out = nullptr;
    ASSERT_TRUE(manager.createProcess("once", exitWithFive, nullptr, &out));
    std::fclose(out);
    int const status = manager.wait("once");
    // The repeated wait returns the status already recorded and does not block.
    EXPECT_EQ(manager.wait("once"), status);
    EXPECT_EQ(manager.wait("never started"), ProcessManager::kNoStatus);
    EXPECT_NE(log().find("[Error] No process named never started to wait for"), std::string::npos);

    manager.wait();  // every recorded child, each already reaped, is logged again
    EXPECT_NE(log().find("[Info] once exited with status 5\n\n"), std::string::npos) << log();
}

TEST_F(ProcessManagerTest, ChildStandardErrorGoesToAPrivateLogFile) {
    ProcessManager& manager = ProcessManager::instance();
    ASSERT_TRUE(manager.createProcess("complainer", complainOnStandardError, nullptr, nullptr));
    EXPECT_EQ(manager.wait("complainer"), 0);
    EXPECT_EQ(readFile(ProcessManager::kChildErrorLogPath), "child complains\n");
    struct stat status = {};
    ASSERT_EQ(::lstat(ProcessManager::kChildErrorLogPath, &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    // The file must be a regular file readable and writable by its owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // A second child starts the file afresh.
    ASSERT_TRUE(manager.createProcess("idle", doNothing, nullptr, nullptr));
    manager.wait("idle");
    // The file is empty after the second child, so each child truncates it rather than appending.
    EXPECT_EQ(readFile(ProcessManager::kChildErrorLogPath), "");
}

TEST_F(ProcessManagerTest, ChildLogLinkIsNeverFollowed) {
    // Someone planted a link at the fixed path: the child must neither write
    // through it nor lose its messages, which go to the filter's standard error.
    std::string const target = dir_ + "/victim";
    std::ofstream(target) << "precious";
    // This succeeds only because SetUp removed anything already at the fixed path.
    ASSERT_EQ(::symlink(target.c_str(), ProcessManager::kChildErrorLogPath), 0);
    std::string const capturedPath = dir_ + "/stderr";
    FileDescriptor captured(::open(capturedPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    FileDescriptor savedStderr(::dup(STDERR_FILENO));
    // Sends this process's standard error into a file so the child's fallback output can be read;
    // savedStderr restores it below.
    ASSERT_GE(::dup2(captured.get(), STDERR_FILENO), 0);

    bool const started = ProcessManager::instance().createProcess(
        "complainer", complainOnStandardError, nullptr, nullptr);
    // Uses -1 when no child started, so standard error is restored and the link removed before any
    // assertion can end the test.
    int const status = started ? ProcessManager::instance().wait("complainer") : -1;

    ::dup2(savedStderr.get(), STDERR_FILENO);
    ::unlink(ProcessManager::kChildErrorLogPath);
    ASSERT_TRUE(started);
    EXPECT_EQ(status, 0);
    // The target keeps its text, so nothing was written through the link.
    EXPECT_EQ(readFile(target), "precious");
    EXPECT_EQ(readFile(capturedPath), "child complains\n");
}
