// The signals a filter meets under a spooler. SIGTERM, as the spooler sends it
// to cancel a job, while the filter waits for more input on a pipe that stays
// open: the filter stops reading, finishes what it was writing, closes the
// print stream and exits 0. SIGPIPE, when the printer side goes away: the
// filter reports it and ends normally.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/CupsHarness.h"
#include "tests/support/TestSupport.h"

namespace {

// The filter as the spooler starts it, with pipes on its three streams.
class RunningFilter {
  public:
    RunningFilter() {
        int in[2], out[2], err[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) {
            return;
        }
        const std::string ppd = "PPD=" + qvcups::shippedPpd("qv_rastertogdi.ppd");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
                ::close(fd);
            }
            ::putenv(const_cast<char*>(ppd.c_str()));
            ::execl(QV_FILTER_PATH, "queue", "7", "user", "title", "1", "",
                    static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        input_ = in[1];
        output_ = out[0];
        errors_ = err[0];
        ::signal(SIGPIPE, SIG_IGN);
    }

    ~RunningFilter() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {input_, output_, errors_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    bool started() const { return pid_ > 0; }
    bool send(const std::string& bytes) {
        return ::write(input_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // Collects output until standard error holds `text`; false after the timeout.
    bool waitForStatus(const std::string& text, int timeoutSeconds) {
        return collect(timeoutSeconds, [&] { return stderr_.find(text) != std::string::npos; });
    }
    // Collects output until the filter closes both streams; then its exit status.
    int finish(int timeoutSeconds) {
        if (!collect(timeoutSeconds, [&] { return output_ < 0 && errors_ < 0; })) {
            return -1;
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void terminate() { ::kill(pid_, SIGTERM); }
    void closeInput() { closeFd(input_); }
    // Nobody reads the print stream any more.
    void closeOutput() { closeFd(output_); }

    const std::string& stdoutData() const { return stdout_; }
    const std::string& stderrData() const { return stderr_; }

  private:
    template <typename Done>
    bool collect(int timeoutSeconds, Done done) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            pollfd fds[2] = {{output_, POLLIN, 0}, {errors_, POLLIN, 0}};
            ::poll(fds, 2, 100);
            drain(output_, stdout_);
            drain(errors_, stderr_);
        }
        return true;
    }
    static void closeFd(int& fd) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    static void drain(int& fd, std::string& into) {
        if (fd < 0) {
            return;
        }
        pollfd ready = {fd, POLLIN, 0};
        while (::poll(&ready, 1, 0) > 0) {
            char buffer[65536];
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count <= 0) {
                ::close(fd);
                fd = -1;
                return;
            }
            into.append(buffer, static_cast<size_t>(count));
        }
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int errors_ = -1;
    std::string stdout_;
    std::string stderr_;
};

std::string rasterOf(int pages) {
    qvtest::TempDir dir;
    std::string error;
    if (!qvcups::writeRaster(dir.file("pages.ras"), pages, error)) {
        ADD_FAILURE() << error;
        return "";
    }
    return qvtest::readFile(dir.file("pages.ras"));
}

qvpdl::DecodeResult decode(const std::string& bytes) {
    return qvpdl::decodeStream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

TEST(FilterCancel, MidJobTheFilterClosesThePrintStreamAndEndsWithoutMoreInput) {
    qvcups::FixedTmpFiles fixedFiles;
    const std::string onePage = rasterOf(1);
    const std::string threePages = rasterOf(3);
    ASSERT_GT(threePages.size(), onePage.size() + 4096);

    RunningFilter filter;
    ASSERT_TRUE(filter.started());
    // Page 1 whole and the start of page 2; the input stays open.
    ASSERT_TRUE(filter.send(threePages.substr(0, onePage.size() + 4096)));
    ASSERT_TRUE(filter.waitForStatus("PAGE: 1 1\n", 60)) << filter.stderrData();
    filter.terminate();
    ASSERT_EQ(filter.finish(20), 0) << "the filter kept waiting for input\n" << filter.stderrData();

    const qvpdl::DecodeResult stream = decode(filter.stdoutData());
    ASSERT_TRUE(stream.ok) << stream.errorLine();
    EXPECT_TRUE(stream.hasTrailer);
    ASSERT_EQ(stream.pages.size(), 1u);
    std::string why;
    EXPECT_TRUE(qvcups::showsSquare(stream.pages[0], 1, why)) << why;
    EXPECT_NE(filter.stderrData().find("INFO: Job cancelled after 1 printed page\n"),
              std::string::npos)
        << filter.stderrData();
    EXPECT_EQ(filter.stderrData().find("ERROR:"), std::string::npos) << filter.stderrData();
}

TEST(FilterCancel, BeforeAnyPageNothingIsWritten) {
    qvcups::FixedTmpFiles fixedFiles;
    RunningFilter filter;
    ASSERT_TRUE(filter.started());
    // The filter waits for the raster stream's first bytes; the log shows it
    // got there (after it started handling SIGTERM).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fixedFiles.filterLog().find("[Info] Open raster stream") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << fixedFiles.filterLog();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    filter.terminate();
    ASSERT_EQ(filter.finish(20), 0) << filter.stderrData();
    EXPECT_TRUE(filter.stdoutData().empty());
    EXPECT_NE(filter.stderrData().find("INFO: Job cancelled; nothing was printed\n"),
              std::string::npos)
        << filter.stderrData();
    EXPECT_EQ(filter.stderrData().find("ERROR:"), std::string::npos) << filter.stderrData();
}

TEST(FilterOutput, APrinterSideThatGoesAwayIsReportedAndTheFilterEndsNormally) {
    qvcups::FixedTmpFiles fixedFiles;
    const std::string twoPages = rasterOf(2);
    RunningFilter filter;
    ASSERT_TRUE(filter.started());
    filter.closeOutput();
    // The filter stops reading once its output fails, so not all of it may go.
    filter.send(twoPages);
    filter.closeInput();
    ASSERT_EQ(filter.finish(60), 0) << filter.stderrData();
    EXPECT_NE(filter.stderrData().find("ERROR: The printer stopped taking print data after 0 "
                                       "pages\n"),
              std::string::npos)
        << filter.stderrData();
    EXPECT_EQ(filter.stderrData().find("PAGE:"), std::string::npos) << filter.stderrData();
}
