// The printer application on a network: found through DNS-SD (Avahi in a
// network namespace of the test's own, seen by ippfind, avahi-browse and a
// private cupsd), TLS on with CUPS's IPP Everywhere tests over ipp and ipps,
// administrators checked with a real PAM service, and a server that local
// users cannot use as root's pen (control socket, file: devices, state
// files, two servers side by side).
#include <gtest/gtest.h>

#ifdef QV_PRINTER_APP_PATH

#include <cups/cups.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/CupsHarness.h"
#include "tests/e2e/PrinterAppHarness.h"
#include "tools/decoder/StreamDecoder.h"

extern char** environ;

using qvapp::decode;
using qvapp::FakeNetworkPrinter;
using qvapp::kJobCompleted;
using qvapp::PrinterApp;
using qvtest::ProcessResult;
using qvtest::runProcess;

namespace {

constexpr uid_t kNobody = 65534;

bool installed(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

ProcessResult run(const std::vector<std::string>& argv, int timeoutSeconds = 60) {
    qvtest::ProcessOptions options;
    options.timeoutSeconds = timeoutSeconds;
    return runProcess(argv[0], argv, options);
}

// Waits up to `seconds` for `done`, polling every 200 ms.
template <typename Check>
bool waitUntil(int seconds, Check done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return done();
}

// A daemon started in the background (in the caller's network namespace),
// stopped by its process id.
class Daemon {
  public:
    Daemon(std::vector<std::string> argv, const std::string& logPath) {
        std::vector<char*> pointers;
        for (std::string& a : argv) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawnp(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Daemon() { stop(); }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    bool running() {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
        return pid_ > 0;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        if (!waitUntil(10, [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

// Held by the DNS-SD tests of every build tree on the machine, one at a
// time: their Avahi daemons use the machine's D-Bus system bus under one
// name. (CTest keeps a tree's own apart; /run is the machine's in every
// test's mount namespace.)
class DnsSdTurn {
  public:
    DnsSdTurn() : fd_(::open("/run/qv_e2e_dnssd.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~DnsSdTurn() {
        if (fd_ >= 0) ::close(fd_);
    }
    DnsSdTurn(const DnsSdTurn&) = delete;
    DnsSdTurn& operator=(const DnsSdTurn&) = delete;

  private:
    int fd_;
};

// Two hosts in network namespaces of their own, joined by a veth pair: the
// printer application's (qv0, 10.77.0.1) and a client's (qv1, 10.77.0.2),
// loopback up in both. enter() moves the calling thread (and so every child
// and thread it starts afterwards) into one; the destructor comes back and
// deletes both.
class TwoHosts {
  public:
    enum Host { kAppHost = 0, kClientHost = 1 };

    TwoHosts() {
        const std::string id = std::to_string(::getpid());
        names_[kAppHost] = "qvapp" + id;
        names_[kClientHost] = "qvcli" + id;
        for (const std::string& name : names_) {
            ProcessResult add = run({"ip", "netns", "add", name});
            if (add.exitStatus != 0) {
                error_ = "ip netns add: " + add.stderrData;
                return;
            }
            created_.push_back(name);
        }
        const std::string& app = names_[kAppHost];
        const std::string& client = names_[kClientHost];
        const std::vector<std::vector<std::string>> steps = {
            {"ip", "-n", app, "link", "set", "lo", "up"},
            {"ip", "-n", client, "link", "set", "lo", "up"},
            {"ip", "-n", app, "link", "add", "qv0", "type", "veth", "peer", "name", "qv1"},
            {"ip", "-n", app, "link", "set", "qv1", "netns", client},
            {"ip", "-n", app, "addr", "add", "10.77.0.1/24", "dev", "qv0"},
            {"ip", "-n", client, "addr", "add", "10.77.0.2/24", "dev", "qv1"},
            {"ip", "-n", app, "link", "set", "qv0", "up"},
            {"ip", "-n", client, "link", "set", "qv1", "up"}};
        for (const auto& step : steps) {
            ProcessResult result = run(step);
            if (result.exitStatus != 0) {
                error_ = "ip " + step[3] + " " + step[4] + ": " + result.stderrData;
                return;
            }
        }
    }
    ~TwoHosts() {
        leave();
        for (const std::string& name : created_) run({"ip", "netns", "del", name});
    }
    TwoHosts(const TwoHosts&) = delete;
    TwoHosts& operator=(const TwoHosts&) = delete;

    const std::string& error() const { return error_; }

    bool enter(Host host) {
        if (original_ < 0) original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open(("/run/netns/" + names_[host]).c_str(), O_RDONLY | O_CLOEXEC);
        const bool entered = original_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) ::close(target);
        if (!entered) error_ = std::string("setns: ") + std::strerror(errno);
        return entered;
    }
    void leave() {
        if (original_ < 0) return;
        ::setns(original_, CLONE_NEWNET);
        ::close(original_);
        original_ = -1;
    }

  private:
    DnsSdTurn turn_;  // first made, last released
    std::string names_[2];
    std::vector<std::string> created_;
    std::string error_;
    int original_ = -1;
};

bool busAnswers(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool answers =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return answers;
}

// One host's DNS-SD: a D-Bus system bus and Avahi on the host's interface,
// started in the calling thread's network namespace.
//   - the client host uses the machine's system bus (started when none
//     answers) and Avahi's usual /run/avahi-daemon, so CUPS and the name
//     service resolve through it;
//   - the application's host gets a bus of its own (busAddress(), for the
//     application's DBUS_SYSTEM_BUS_ADDRESS) and a private
//     /run/avahi-daemon (a mount namespace), so the two Avahi daemons never
//     meet and each sees the other's services as remote, as on two machines.
class DnsSdHost {
  public:
    DnsSdHost(const std::string& dir, const std::string& interface, const std::string& hostName,
              bool ownBus) {
        std::string bus = "/run/dbus/system_bus_socket";
        std::unique_ptr<qvtest::ScopedEnvironment> environment;
        if (ownBus) {
            bus = dir + "/bus-" + hostName;
            busAddress_ = "unix:path=" + bus;
            environment =
                std::make_unique<qvtest::ScopedEnvironment>("DBUS_SYSTEM_BUS_ADDRESS", busAddress_);
        }
        if (ownBus || !busAnswers(bus)) {
            ::mkdir("/run/dbus", 0755);
            std::vector<std::string> argv = {"dbus-daemon", "--system", "--nofork", "--nopidfile"};
            if (ownBus) argv.push_back("--address=unix:path=" + bus);
            ::unlink(bus.c_str());  // a socket file no bus answers on
            bus_ = std::make_unique<Daemon>(argv, dir + "/dbus-" + hostName + ".log");
            busPath_ = bus;
            if (!waitUntil(10, [&] { return busAnswers(bus); })) {
                error_ = "dbus-daemon did not start: " +
                         qvtest::readFile(dir + "/dbus-" + hostName + ".log");
                return;
            }
        }
        const std::string conf = dir + "/avahi-" + hostName + ".conf";
        qvtest::writeFile(conf, "[server]\nhost-name=" + hostName +
                                    "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" + interface +
                                    "\nenable-dbus=yes\nratelimit-interval-usec=0\n"
                                    "[publish]\npublish-workstation=no\npublish-hinfo=no\n"
                                    // IPv4 only: no AAAA record of the veth's
                                    // link-local address for a client to pick.
                                    "publish-aaaa-on-ipv4=no\n");
        const std::string avahi =
            "avahi-daemon -f " + conf + " --no-drop-root --no-chroot --no-rlimits";
        std::vector<std::string> argv = {"sh", "-c", "exec " + avahi};
        if (ownBus) {
            // Avahi makes its directory when it starts: on a machine where it
            // never ran there is none yet to mount the private one on.
            argv = {
                "unshare",
                "-m",
                "--",
                "sh",
                "-c",
                "mkdir -p /run/avahi-daemon && mount -t tmpfs qv /run/avahi-daemon && exec " + avahi};
        }
        avahi_ = std::make_unique<Daemon>(argv, dir + "/avahi-" + hostName + ".log");
        if (!waitUntil(15, [&] {
                return avahi_->running() &&
                       run({"avahi-browse", "-t", "-p", "_qvnone._tcp"}, 10).exitStatus == 0;
            })) {
            error_ = "avahi-daemon did not start: " +
                     qvtest::readFile(dir + "/avahi-" + hostName + ".log");
        }
    }
    // Avahi first: it holds a connection to the bus.
    ~DnsSdHost() {
        avahi_.reset();
        bus_.reset();
        if (!busPath_.empty()) ::unlink(busPath_.c_str());
    }
    DnsSdHost(const DnsSdHost&) = delete;
    DnsSdHost& operator=(const DnsSdHost&) = delete;

    const std::string& error() const { return error_; }
    // The bus of a host with its own, for DBUS_SYSTEM_BUS_ADDRESS.
    const std::string& busAddress() const { return busAddress_; }

  private:
    std::string busAddress_;
    std::unique_ptr<Daemon> bus_;
    std::unique_ptr<Daemon> avahi_;
    std::string busPath_;
    std::string error_;
};

// One resolved DNS-SD service: avahi-browse -rtp "=" lines.
struct Service {
    std::string name, type, host, address;
    int port = 0;
    std::map<std::string, std::string> txt;
};

std::vector<Service> browse(const std::string& type) {
    std::vector<Service> services;
    ProcessResult result = run({"avahi-browse", "-r", "-t", "-p", type}, 30);
    static const std::regex quoted(R"re("((?:[^"\\]|\\.)*)")re");
    for (const std::string& line : qvtest::splitLines(result.stdoutData)) {
        if (line.rfind("=;", 0) != 0) continue;
        std::vector<std::string> fields;
        size_t start = 0;
        for (int i = 0; i < 9; ++i) {
            const size_t end = line.find(';', start);
            fields.push_back(line.substr(start, end - start));
            start = end == std::string::npos ? line.size() : end + 1;
        }
        Service service;
        service.name = fields[3];
        service.type = fields[4];
        service.host = fields[6];
        service.address = fields[7];
        service.port = std::atoi(fields[8].c_str());
        const std::string txt = line.substr(start);
        for (std::sregex_iterator it(txt.begin(), txt.end(), quoted), end; it != end; ++it) {
            const std::string entry = (*it)[1].str();
            const size_t equals = entry.find('=');
            service.txt[entry.substr(0, equals)] =
                equals == std::string::npos ? "" : entry.substr(equals + 1);
        }
        services.push_back(service);
    }
    return services;
}

bool ippfindLists(const std::string& type, const std::string& resource) {
    ProcessResult result = run({"ippfind", "-T", "3", type}, 30);
    return result.stdoutData.find(resource) != std::string::npos;
}

// Get-Printer-Attributes over loopback; the response, or null.
ipp_t* printerAttributes(int port, const std::string& uri, const std::string& address = "127.0.0.1",
                         http_encryption_t encryption = HTTP_ENCRYPTION_IF_REQUESTED) {
    http_t* http =
        httpConnect2(address.c_str(), port, nullptr, AF_INET, encryption, 1, 5000, nullptr);
    if (!http) return nullptr;
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ipp_t* response = cupsDoRequest(http, request, uri.substr(uri.find("/ipp/")).c_str());
    httpClose(http);
    return response;
}

std::vector<std::string> strings(ipp_t* response, const char* name) {
    std::vector<std::string> values;
    ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_ZERO);
    for (int i = 0; i < ippGetCount(attribute); ++i) {
        const char* value = ippGetString(attribute, i, nullptr);
        values.emplace_back(value ? value : "");
    }
    return values;
}

bool contains(const std::vector<std::string>& values, const std::string& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// The scheme-less part of a URL, without a trailing slash: "host:port/path".
std::string withoutScheme(std::string url) {
    url = url.substr(url.find("://") + 3);
    if (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

const char* noPassword(const char*, http_t*, const char*, const char*, void*) {
    return nullptr;
}

// A loopback connection sending HTTP Basic credentials for `user` (none
// when empty); libcups is told there is no password to ask for.
http_t* connectAs(int port, const std::string& user, const std::string& password) {
    cupsSetPasswordCB2(noPassword, nullptr);
    http_t* http = httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED,
                                1, 5000, nullptr);
    if (http && !user.empty()) {
        const std::string credentials = user + ":" + password;
        char encoded[512];
        httpEncode64_2(encoded, sizeof(encoded), credentials.data(),
                       static_cast<int>(credentials.size()));
        httpSetAuthString(http, "Basic", encoded);
    }
    return http;
}

// An IPP request on the printer from `owner` (requesting-user-name),
// authenticated as `user` when given: the status.
ipp_status_t requestAs(int port, const std::string& uri, ipp_op_t operation,
                       const std::string& user, const std::string& password, int jobId = 0,
                       const std::string& owner = "") {
    http_t* http = connectAs(port, user, password);
    if (!http) return IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    if (jobId > 0) ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    const std::string name = !owner.empty() ? owner : !user.empty() ? user : "anonymous";
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 name.c_str());
    ippDelete(cupsDoRequest(http, request, uri.substr(uri.find("/ipp/")).c_str()));
    const ipp_status_t status = cupsLastError();
    httpClose(http);
    return status;
}

// Delete-Printer through a server's control socket.
ipp_status_t deletePrinter(const std::string& socketPath, int printerId) {
    http_t* http = httpConnect2(socketPath.c_str(), 0, nullptr, AF_LOCAL,
                                HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
    if (!http) return IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
    ipp_t* request = ippNewRequest(IPP_OP_DELETE_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
                 "ipp://localhost/ipp/system");
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "printer-id", printerId);
    ippDelete(cupsDoRequest(http, request, "/ipp/system"));
    const ipp_status_t status = cupsLastError();
    httpClose(http);
    return status;
}

// The HTTP status of a web page as `user` (none when empty).
int webStatus(const std::string& url, const std::string& user, const std::string& password) {
    std::vector<std::string> argv = {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}"};
    if (!user.empty()) {
        argv.push_back("-u");
        argv.push_back(user + ":" + password);
    }
    argv.push_back(url);
    return std::atoi(run(argv).stdoutData.c_str());
}

// The names of the failed tests of an ipptool run, and their EXPECTED lines.
struct SuiteRun {
    int passed = 0;
    std::vector<std::string> failed;
    std::string expectations;
};

SuiteRun readSuiteRun(const std::string& output) {
    SuiteRun result;
    bool inFailure = false;
    for (const std::string& line : qvtest::splitLines(output)) {
        if (line.find("[PASS]") != std::string::npos) {
            ++result.passed;
            inFailure = false;
        } else if (line.find("[FAIL]") != std::string::npos) {
            result.failed.push_back(line.substr(0, line.find("[FAIL]")));
            inFailure = true;
        } else if (line.find("[SKIP]") != std::string::npos) {
            inFailure = false;
        } else if (inFailure && line.find("EXPECTED:") != std::string::npos) {
            result.expectations += line + "\n";
        }
    }
    return result;
}

mode_t modeOf(const std::string& path) {
    struct stat info = {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 07777;
}

// connect() to a domain socket as user nobody, in a child: 0 or the errno.
int connectAsNobody(const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(255);
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const int result =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        ::_exit(result == 0 ? 0 : errno);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> asNobody() {
    return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
}

std::string systemUri(const PrinterApp& app) {
    return "printer-uri=ipp://127.0.0.1:" + std::to_string(app.port()) + "/ipp/system";
}

// Why two DNS-SD hosts with cupsd cannot be made here, or empty: root, the
// programs, CUPS, and no avahi-daemon of the machine's own (the client's host
// borrows the machine's Avahi socket and bus name).
std::string whyNoDnsSdHosts(std::initializer_list<const char*> programs) {
    if (::geteuid() != 0) return "network namespaces need root";
    for (const char* program : programs) {
        if (!installed(program)) {
            return std::string(program) + " is not installed (scripts/setup.sh installs it)";
        }
    }
    std::string missing;
    if (!qvcups::cupsAvailable(missing)) return missing + " is not installed";
    const std::string avahiPid = qvtest::readFile("/run/avahi-daemon/pid");
    if (!avahiPid.empty() && ::kill(std::atoi(avahiPid.c_str()), 0) == 0) {
        return "an avahi-daemon already runs on this machine (pid " + avahiPid +
               "); the test needs Avahi's socket and bus name for its own";
    }
    return "";
}

// What the DNS-SD tests start from: the application's host with a bus and
// Avahi of its own, the application listening on every address (so with PAM,
// an administrators' group and TLS required) and `printer` added on a
// stand-in network printer; then the client's host with its Avahi, the
// calling thread left in it.
class AnnouncedPrinter {
  public:
    explicit AnnouncedPrinter(std::string printer)
        : printer(std::move(printer)), resource("/ipp/print/" + this->printer) {}

    // Why the hosts cannot be made here with `programs` (a test then skips),
    // or empty.
    std::string unavailable(std::initializer_list<const char*> programs) {
        std::string why = whyNoDnsSdHosts(programs);
        if (!why.empty()) return why;
        hosts.emplace();
        if (!hosts->error().empty()) {
            return "no network namespaces can be made here: " + hosts->error();
        }
        ::chmod(dir.path().c_str(), 0755);  // the bus drops to its own user
        return "";
    }

    // Makes both hosts (after unavailable() said nothing); false with `error`.
    bool make(std::string& error) {
        if (!hosts->enter(TwoHosts::kAppHost)) return (error = hosts->error()), false;
        appHost.emplace(dir.path(), "qv0", "qvapp", true);
        if (!appHost->error().empty()) return (error = appHost->error()), false;
        device.emplace();  // listening on the app host's loopback
        if (!device->ok()) return (error = "no stand-in printer"), false;
        if (!startApp(error)) return false;
        ProcessResult add =
            app.subcommand({"add", "-d", printer, "-m", "qvpdl", "-v", device->uri()});
        if (add.exitStatus != 0) return (error = add.stderrData + add.stdoutData), false;
        if (!hosts->enter(TwoHosts::kClientHost)) return (error = hosts->error()), false;
        clientHost.emplace(dir.path(), "qv1", "qvclient", false);
        if (!clientHost->error().empty()) return (error = clientHost->error()), false;
        return true;
    }

    // Starts (or starts again) an application with the app host's bus.
    bool startApp(std::string& error) { return startOnAppHostsBus(app, error); }
    bool startOnAppHostsBus(PrinterApp& server, std::string& error) {
        qvtest::ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", appHost->busAddress());
        return server.start(error);
    }

    const std::string printer;
    const std::string resource;
    // Made in this order, ended in the reverse.
    std::optional<TwoHosts> hosts;
    qvtest::TempDir dir;
    std::optional<DnsSdHost> appHost;
    std::optional<FakeNetworkPrinter> device;
    PrinterApp app{
        {"server-options=", "listen-hostname=*", "auth-service=qv-test-none", "admin-group=root"}};
    std::optional<DnsSdHost> clientHost;
};

}  // namespace

// ---- Discovery

// A printer added while the server runs is announced at once with both IPP
// services and the _print,_universal subtypes, seen from another host (a
// second network namespace with its own Avahi); its TXT record says what
// Get-Printer-Attributes says; a private cupsd on that host finds it with
// lpinfo and prints through a driverless queue on the DNS-SD URI; deleting
// the printer withdraws it.
TEST(PrinterAppNetworkTest, AdvertisesPrinterAddedAtRunTimeAndWithdrawsItOnDelete) {
    AnnouncedPrinter net("qvnet");
    const std::string unavailable =
        net.unavailable({"/usr/sbin/ip", "/usr/sbin/avahi-daemon", "/usr/bin/avahi-browse",
                         "/usr/bin/dbus-daemon", "/usr/bin/ippfind", "/usr/bin/unshare"});
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    std::string error;
    ASSERT_TRUE(net.make(error)) << error;
    qvtest::TempDir& dir = net.dir;
    FakeNetworkPrinter& device = *net.device;
    PrinterApp& app = net.app;
    const std::string& printer = net.printer;
    const std::string& resource = net.resource;

    // ippfind names a subtype after a comma.
    for (const char* type : {"_ipp._tcp", "_ipps._tcp", "_ipp._tcp,_print", "_ipp._tcp,_universal",
                             "_ipps._tcp,_print", "_ipps._tcp,_universal"}) {
        EXPECT_TRUE(waitUntil(20, [&] { return ippfindLists(type, resource); }))
            << type << " does not list " << resource << "\n"
            << app.log();
    }

    // TXT record against the printer's attributes, asked from the client's host.
    std::vector<Service> services = browse("_ipp._tcp");
    auto found = std::find_if(services.begin(), services.end(),
                              [&](const Service& s) { return s.name == printer; });
    ASSERT_NE(found, services.end()) << "avahi-browse does not resolve " << printer;
    const Service ipp = *found;
    EXPECT_EQ(ipp.port, app.port());
    EXPECT_EQ(ipp.address, "10.77.0.1");
    ipp_t* attributes = printerAttributes(
        app.port(), "ipp://10.77.0.1:" + std::to_string(app.port()) + resource, "10.77.0.1");
    ASSERT_NE(attributes, nullptr) << cupsLastErrorString();
    std::map<std::string, std::string> txt = ipp.txt;
    EXPECT_EQ(txt["rp"], resource.substr(1));
    EXPECT_EQ("urn:uuid:" + txt["UUID"], strings(attributes, "printer-uuid").at(0));
    EXPECT_EQ(txt["ty"], strings(attributes, "printer-make-and-model").at(0));
    // adminurl names the host as host.local, the attribute as the
    // connection did: the page is the same.
    const std::string adminPath = withoutScheme(txt["adminurl"]);
    const std::string moreInfo = withoutScheme(strings(attributes, "printer-more-info").at(0));
    EXPECT_EQ(adminPath.substr(adminPath.find(':')), moreInfo.substr(moreInfo.find(':')));
    const std::vector<std::string> formats = strings(attributes, "document-format-supported");
    std::stringstream pdl(txt["pdl"]);
    int pdlCount = 0;
    for (std::string format; std::getline(pdl, format, ',');) {
        EXPECT_TRUE(contains(formats, format)) << format;
        ++pdlCount;
    }
    EXPECT_GT(pdlCount, 2);
    EXPECT_NE(txt["pdl"].find("image/pwg-raster"), std::string::npos);
    EXPECT_EQ(txt["Color"],
              ippGetBoolean(ippFindAttribute(attributes, "color-supported", IPP_TAG_BOOLEAN), 0)
                  ? "T"
                  : "F");
    EXPECT_EQ(txt["Duplex"],
              contains(strings(attributes, "sides-supported"), "two-sided-long-edge") ? "T" : "F");
    // TLS is served on this port: from another host the printer offers ipps only.
    EXPECT_EQ(strings(attributes, "uri-security-supported"), std::vector<std::string>{"tls"});
    EXPECT_EQ(
        strings(attributes, "printer-uri-supported"),
        std::vector<std::string>{"ipps://10.77.0.1:" + std::to_string(app.port()) + resource});
    EXPECT_EQ(txt["TLS"], "1.2");
    ippDelete(attributes);
    // Every key the PWG self-certification compares, against the answer over
    // ipp and over ipps.
    for (const http_encryption_t encryption :
         {HTTP_ENCRYPTION_IF_REQUESTED, HTTP_ENCRYPTION_ALWAYS}) {
        SCOPED_TRACE(encryption == HTTP_ENCRYPTION_ALWAYS ? "ipps" : "ipp");
        const std::string scheme = encryption == HTTP_ENCRYPTION_ALWAYS ? "ipps" : "ipp";
        ipp_t* answer = printerAttributes(
            app.port(), scheme + "://10.77.0.1:" + std::to_string(app.port()) + resource,
            "10.77.0.1", encryption);
        ASSERT_NE(answer, nullptr) << cupsLastErrorString();
        auto joined = [&](const char* name) {
            std::string out;
            for (const std::string& value : strings(answer, name)) {
                out += (out.empty() ? "" : ",") + value;
            }
            return out;
        };
        EXPECT_EQ("urn:uuid:" + txt["UUID"], strings(answer, "printer-uuid").at(0));
        EXPECT_EQ(txt["ty"], strings(answer, "printer-make-and-model").at(0));
        EXPECT_EQ(txt["product"], "(" + strings(answer, "printer-make-and-model").at(0) + ")");
        EXPECT_EQ(txt["note"], strings(answer, "printer-location").at(0));
        EXPECT_EQ(txt["URF"], joined("urf-supported"));
        EXPECT_EQ(txt["kind"], joined("printer-kind"));
        int widest = 0;
        ipp_attribute_t* sizes = ippFindAttribute(answer, "media-size-supported", IPP_TAG_ZERO);
        for (int i = 0; i < ippGetCount(sizes); ++i) {
            // A custom size range counts with its upper end.
            ipp_attribute_t* x =
                ippFindAttribute(ippGetCollection(sizes, i), "x-dimension", IPP_TAG_ZERO);
            int upper = ippGetInteger(x, 0);
            if (ippGetValueTag(x) == IPP_TAG_RANGE) ippGetRange(x, 0, &upper);
            widest = std::max(widest, upper);
        }
        EXPECT_EQ(txt["PaperMax"], widest < 21000   ? "<legal-A4"
                                   : widest < 29700 ? "legal-A4"
                                   : widest < 42000 ? "tabloid-A3"
                                   : widest < 59400 ? "isoC-A2"
                                                    : ">isoC-A2")
            << "widest " << widest;
        // https for a client on another host once TLS is on, in both.
        const std::string moreInfo = strings(answer, "printer-more-info").at(0);
        EXPECT_EQ(moreInfo.substr(0, moreInfo.find("://")), "https");
        EXPECT_EQ(txt["adminurl"].substr(0, txt["adminurl"].find("://")), "https");
        EXPECT_EQ(withoutScheme(moreInfo).substr(withoutScheme(moreInfo).find(':')),
                  adminPath.substr(adminPath.find(':')));
        ippDelete(answer);
    }
    const std::vector<Service> secure = browse("_ipps._tcp");
    EXPECT_TRUE(std::any_of(secure.begin(), secure.end(), [&](const Service& s) {
        return s.name == printer && s.txt == ipp.txt;
    }));

    // A private cupsd on the client's host finds it and prints through it.
    {
        qvcups::CupsTree tree(QV_FILTER_PATH);
        ASSERT_TRUE(tree.ok()) << tree.error();
        qvcups::PrivateCupsd cupsd(tree);
        ASSERT_TRUE(cupsd.start(error)) << error;
        std::string dnssdUri, listed;
        ASSERT_TRUE(waitUntil(
            40,
            [&] {
                ProcessResult lpinfo = cupsd.client("lpinfo", {"--include-schemes", "dnssd", "-v"});
                listed = lpinfo.stdoutData + lpinfo.stderrData;
                std::smatch match;
                static const std::regex line(R"((dnssd://qvnet\._ipps?\._tcp\.local/\S*))");
                if (!std::regex_search(lpinfo.stdoutData, match, line)) return false;
                dnssdUri = match[1];
                return true;
            }))
            << "lpinfo does not list the printer:\n"
            << listed;
        ASSERT_TRUE(cupsd.addQueueWithDevice("net", "everywhere", dnssdUri, error)) << error;
        const std::string pdf = dir.file("two.pdf");
        ASSERT_TRUE(qvcups::writePdf(pdf, 2, error)) << error;
        const int id = cupsd.submit("net", pdf, {"sides=two-sided-long-edge"}, 1, error);
        ASSERT_GT(id, 0) << error;
        ASSERT_TRUE(device.waitForJobs(1, 180)) << app.log();
        std::vector<std::string> jobs = qvapp::splitPrintJobs(device.job(0));
        ASSERT_EQ(jobs.size(), 1u);
        qvpdl::DecodeResult stream = decode(jobs[0]);
        ASSERT_TRUE(stream.ok) << stream.errorLine();
        EXPECT_EQ(stream.pages.size(), 2u);
        for (const qvpdl::Page& page : stream.pages) EXPECT_GT(page.blackDots(), 0u);
        EXPECT_EQ(cupsd.waitForJob("net", id, 60).state, kJobCompleted);
    }

    // PAPPL 1.3.1 reports printer-id 0 for a printer created while it runs,
    // so "qv-printer-app delete" cannot name it: Delete-Printer with its
    // real id (the first printer's, 1) through the control socket.
    ASSERT_EQ(deletePrinter(app.stateDirectory() + "/control/qv-printer-app.sock", 1),
              IPP_STATUS_OK)
        << cupsLastErrorString();
    for (const char* type : {"_ipp._tcp", "_ipps._tcp"}) {
        EXPECT_TRUE(waitUntil(20, [&] { return !ippfindLists(type, resource); }))
            << type << " still lists " << resource;
    }
    app.stop();
}

// With TLS required, what a client on another host reads in the TXT records
// of _ipp._tcp and _ipps._tcp is what the printer answers it over ipp and
// ipps, as the PWG self-certification's DNS-SD tests B-4 and B-5.5 compare:
// adminurl with printer-more-info (PAPPL 1.3.1 writes adminurl with "http",
// while printer-more-info is https beyond loopback), UUID with printer-uuid,
// ty with printer-make-and-model. ippfind finds each service and runs
// ipptool on the URI it resolves, with the record in its environment. With
// TLS off both stay http and the record has no TLS key.
TEST(PrinterAppNetworkTest, TxtRecordAgreesWithTheAnswerOverIppAndIpps) {
    AnnouncedPrinter net("qvtxt");
    const std::string unavailable = net.unavailable(
        {"/usr/sbin/ip", "/usr/sbin/avahi-daemon", "/usr/bin/avahi-browse", "/usr/bin/dbus-daemon",
         "/usr/bin/ippfind", "/usr/bin/ipptool", "/usr/bin/unshare"});
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    std::string error;
    ASSERT_TRUE(net.make(error)) << error;
    TwoHosts& hosts = *net.hosts;
    FakeNetworkPrinter& device = *net.device;
    PrinterApp& app = net.app;
    const std::string& printer = net.printer;
    const std::string& resource = net.resource;
    for (const char* type : {"_ipp._tcp", "_ipps._tcp"}) {
        ASSERT_TRUE(waitUntil(20, [&] { return ippfindLists(type, resource); }))
            << type << " does not list " << resource << "\n"
            << app.log();
    }

    const std::string port = std::to_string(app.port());
    const std::string adminUrl = "https://qvapp.local:" + port + "/" + printer + "/";
    const std::string valuesTest = std::string(QV_SOURCE_DIR) + "/tests/e2e/dnssd-values.test";
    for (const char* type : {"_ipp._tcp", "_ipps._tcp"}) {
        SCOPED_TRACE(type);
        const std::vector<Service> services = browse(type);
        auto found = std::find_if(services.begin(), services.end(),
                                  [&](const Service& s) { return s.name == printer; });
        ASSERT_NE(found, services.end()) << "avahi-browse does not resolve " << printer;
        EXPECT_EQ(found->address, "10.77.0.1");
        EXPECT_EQ(found->txt.at("adminurl"), adminUrl);
        EXPECT_EQ(found->txt.at("TLS"), "1.2");

        // As B-4 and B-5.5 run it: on the host name and port the service resolves to.
        ProcessResult compared = run({"ippfind", "-T", "5", "--literal-name", printer, type, "-x",
                                      "ipptool", "-t", "{}", valuesTest, ";"},
                                     60);
        EXPECT_EQ(compared.exitStatus, 0) << compared.stdoutData << compared.stderrData;
        EXPECT_NE(compared.stdoutData.find("[PASS]"), std::string::npos)
            << compared.stdoutData << compared.stderrData;
        EXPECT_EQ(compared.stdoutData.find("[FAIL]"), std::string::npos) << compared.stdoutData;

        // On the address, over ipps: the page differs only in the host named.
        ipp_t* answer = printerAttributes(app.port(), "ipps://10.77.0.1:" + port + resource,
                                          "10.77.0.1", HTTP_ENCRYPTION_ALWAYS);
        ASSERT_NE(answer, nullptr) << cupsLastErrorString();
        EXPECT_EQ(strings(answer, "printer-more-info"),
                  std::vector<std::string>{"https://10.77.0.1:" + port + "/" + printer + "/"});
        EXPECT_EQ("urn:uuid:" + found->txt.at("UUID"), strings(answer, "printer-uuid").at(0));
        ippDelete(answer);
    }
    app.stop();

    // TLS off, so on loopback only: both stay http, and the record does not
    // offer TLS.
    ASSERT_TRUE(hosts.enter(TwoHosts::kAppHost)) << hosts.error();
    PrinterApp plainApp;
    ASSERT_TRUE(net.startOnAppHostsBus(plainApp, error)) << error;
    const std::string plain = "qvplain";
    ASSERT_TRUE(plainApp.addPrinter(plain, device.uri(), error)) << error;
    const std::string plainPort = std::to_string(plainApp.port());
    ipp_t* answer = printerAttributes(plainApp.port(), plainApp.printerUri(plain));
    ASSERT_NE(answer, nullptr) << cupsLastErrorString();
    // On loopback PAPPL names the host as the request's Host field does:
    // "localhost" from libcups 2.4.2 (Debian 12), the address from 2.4.10.
    const std::string moreInfo = strings(answer, "printer-more-info").at(0);
    ippDelete(answer);
    ASSERT_TRUE(hosts.enter(TwoHosts::kClientHost)) << hosts.error();
    ASSERT_TRUE(waitUntil(20, [&] { return ippfindLists("_ipp._tcp", "/ipp/print/" + plain); }))
        << plainApp.log();
    const std::vector<Service> services = browse("_ipp._tcp");
    auto found = std::find_if(services.begin(), services.end(),
                              [&](const Service& s) { return s.name == plain; });
    ASSERT_NE(found, services.end()) << "avahi-browse does not resolve " << plain;
    const std::string page = ":" + plainPort + "/" + plain + "/";
    EXPECT_EQ(found->txt.at("adminurl"), "http://qvapp.local" + page);
    EXPECT_TRUE(moreInfo == "http://localhost" + page || moreInfo == "http://127.0.0.1" + page)
        << moreInfo;
    EXPECT_EQ(found->txt.count("TLS"), 0u);
    EXPECT_FALSE(ippfindLists("_ipps._tcp", "/ipp/print/" + plain));
    plainApp.stop();
}

// ---- A CUPS desktop

namespace {

// cups-browsed beside a private cupsd on the client's host, its cache in a
// directory of the test's own (a private mount namespace), logging to a file.
class CupsBrowsed {
  public:
    CupsBrowsed(const std::string& dir, const qvcups::PrivateCupsd& cupsd) {
        const std::string cache = dir + "/browsed-cache";
        ::mkdir(cache.c_str(), 0755);
        const std::string conf = dir + "/cups-browsed.conf";
        qvtest::writeFile(conf,
                          "BrowseRemoteProtocols dnssd\nBrowseLocalProtocols none\n"
                          "CreateIPPPrinterQueues All\nDebugLogging stderr\n");
        qvtest::ScopedEnvironment server("CUPS_SERVER", cupsd.socket());
        daemon_ = std::make_unique<Daemon>(
            std::vector<std::string>{"unshare", "-m", "--", "sh", "-c",
                                     "mount --bind " + cache + " /var/cache/cups && exec " +
                                         "cups-browsed -c " + conf + " --debug"},
            dir + "/cups-browsed.log");
    }
    bool running() { return daemon_->running(); }

  private:
    std::unique_ptr<Daemon> daemon_;
};

// Set-Printer-Attributes of one vendor "-default" keyword through the
// server's control socket.
ipp_status_t setVendorDefault(PrinterApp& app, const std::string& printer, const std::string& name,
                              const std::string& value) {
    const std::string socketPath = app.stateDirectory() + "/control/qv-printer-app.sock";
    http_t* http = httpConnect2(socketPath.c_str(), 0, nullptr, AF_LOCAL,
                                HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
    if (!http) return IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
    const std::string uri = "ipp://localhost/ipp/print/" + printer;
    ipp_t* request = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, name.c_str(), nullptr, value.c_str());
    ippDelete(cupsDoRequest(http, request, ("/ipp/print/" + printer).c_str()));
    const ipp_status_t status = cupsLastError();
    httpClose(http);
    return status;
}

std::string pjlSetting(const qvpdl::DecodeResult& stream, const std::string& key) {
    auto it = stream.pjlSettings.find(key);
    return it == stream.pjlSettings.end() ? "(none)" : it->second;
}

// The queue cups-browsed made for the printer, or empty.
std::string browsedQueue(qvcups::PrivateCupsd& cupsd) {
    static const std::regex device(R"(device for (\S+): implicitclass://)");
    const std::string listing = cupsd.client("lpstat", {"-v"}).stdoutData;
    std::smatch match;
    return std::regex_search(listing, match, device) ? match[1].str() : std::string();
}

// One decoded stream in a line: its settings and each page's ink.
std::string describeStream(const qvpdl::DecodeResult& stream) {
    std::ostringstream out;
    out << stream.pages.size() << " pages, duplex " << stream.jobHeader.duplex << ", "
        << pjlSetting(stream, "RESOLUTION") << " dpi, toner save "
        << pjlSetting(stream, "TONERSAVE");
    for (const qvpdl::Page& page : stream.pages) {
        qvpdl::Rect ink;
        out << "; page " << page.width << "x" << page.height << " black " << page.blackDots();
        if (page.inkBounds(ink)) {
            out << " ink " << ink.x << "," << ink.y << " " << ink.width << "x" << ink.height;
        }
    }
    return out.str();
}

}  // namespace

// A desktop as Debian 12 makes it: cups-browsed sees the printer on DNS-SD
// and makes a driverless queue on its own. The queue prints a PDF and a
// JPEG, keeps printing after the application restarts (cups-browsed then
// makes the queue again and restores its saved defaults) and after a
// printer default changes (the printer stays announced), and the printer's
// booklet and draft reach the stream the ways a CUPS user chooses them.
TEST(PrinterAppNetworkTest, CupsBrowsedQueuePrintsAndSurvivesRestarts) {
    AnnouncedPrinter net("qvdesk");
    const std::string unavailable =
        net.unavailable({"/usr/sbin/ip", "/usr/sbin/avahi-daemon", "/usr/bin/avahi-browse",
                         "/usr/bin/dbus-daemon", "/usr/bin/unshare", "/usr/sbin/cups-browsed"});
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    std::string error;
    ASSERT_TRUE(net.make(error)) << error;
    TwoHosts& hosts = *net.hosts;
    qvtest::TempDir& dir = net.dir;
    FakeNetworkPrinter& device = *net.device;
    PrinterApp& app = net.app;
    auto startApp = [&] { return net.startApp(error); };
    qvcups::CupsTree tree(QV_FILTER_PATH);
    ASSERT_TRUE(tree.ok()) << tree.error();
    qvcups::PrivateCupsd cupsd(tree);
    ASSERT_TRUE(cupsd.start(error)) << error;
    auto browsed = std::make_unique<CupsBrowsed>(dir.path(), cupsd);
    const std::string browsedLog = dir.file("cups-browsed.log");
    std::string queue;
    auto waitForQueue = [&] {
        return waitUntil(60, [&] { return !(queue = browsedQueue(cupsd)).empty(); });
    };
    ASSERT_TRUE(waitForQueue()) << "cups-browsed made no queue:\n"
                                << qvtest::readFile(browsedLog).substr(0, 20000);

    const std::string pdf = dir.file("two.pdf");
    const std::string four = dir.file("four.pdf");
    const std::string jpeg = dir.file("one.jpg");
    ASSERT_TRUE(qvcups::writePdf(pdf, 2, error)) << error;
    ASSERT_TRUE(qvcups::writePdf(four, 4, error)) << error;
    ASSERT_TRUE(qvapp::writeSquaresImage("jpeggray", jpeg, error)) << error;

    // Prints `file` through the queue; the stream the printer received.
    std::size_t jobsSeen = 0;
    auto print = [&](const std::string& file, const std::vector<std::string>& options,
                     const std::string& what) {
        SCOPED_TRACE(what);
        qvpdl::DecodeResult stream;
        const int id = cupsd.submit(queue, file, options, 1, error);
        EXPECT_GT(id, 0) << error;
        if (id <= 0) return stream;
        const bool arrived = device.waitForJobs(jobsSeen + 1, 120);
        const qvcups::JobOutcome outcome = cupsd.waitForJob(queue, id, 60);
        EXPECT_TRUE(arrived) << outcome.describe() << "\n" << app.log();
        if (!arrived) return stream;
        std::vector<std::string> jobs = qvapp::splitPrintJobs(device.job(jobsSeen++));
        EXPECT_EQ(jobs.size(), 1u);
        stream = decode(jobs.empty() ? std::string() : jobs.back());
        EXPECT_TRUE(stream.ok) << stream.errorLine();
        EXPECT_EQ(outcome.state, kJobCompleted) << outcome.describe();
        std::cout << "[ stream   ] " << what << ": " << describeStream(stream) << "\n";
        return stream;
    };
    auto inked = [](const qvpdl::DecodeResult& stream) {
        return !stream.pages.empty() &&
               std::all_of(stream.pages.begin(), stream.pages.end(),
                           [](const qvpdl::Page& page) { return page.blackDots() > 0; });
    };

    const qvpdl::DecodeResult before = print(pdf, {}, "PDF before the restart");
    EXPECT_EQ(before.pages.size(), 2u);
    EXPECT_TRUE(inked(before));
    const qvpdl::DecodeResult picture = print(jpeg, {}, "JPEG");
    EXPECT_EQ(picture.pages.size(), 1u);
    EXPECT_TRUE(inked(picture));

    // The generated PPD's "Finishing Preset" offers the printer's booklet.
    const std::string offered = qvtest::readFile(tree.file("cupsd/root/ppd/" + queue + ".ppd"));
    EXPECT_NE(offered.find("cupsFinishingTemplate"), std::string::npos) << offered;
    // cups-filters labels the preset in its own words ("Booklet Maker").
    EXPECT_NE(offered.find("*cupsFinishingTemplate booklet-maker/Booklet"), std::string::npos)
        << offered;
    for (const std::string& line : qvtest::splitLines(offered)) {
        if (line.find("cupsFinishingTemplate") != std::string::npos) {
            std::cout << "[ ppd      ] " << line << "\n";
        }
    }
    const qvpdl::DecodeResult booklet =
        print(four, {"cupsFinishingTemplate=booklet-maker"}, "Booklet through the PPD's preset");
    EXPECT_EQ(booklet.pages.size(), 2u);  // one sheet folded: two sides of two pages each
    EXPECT_NE(booklet.jobHeader.duplex, 0);
    const qvpdl::DecodeResult draft = print(pdf, {"print-quality=3"}, "print-quality=3 (draft)");
    EXPECT_EQ(pjlSetting(draft, "TONERSAVE"), "STRONG");
    const qvpdl::DecodeResult nUp = print(four, {"number-up=2"}, "number-up=2 (CUPS lays out)");
    EXPECT_EQ(nUp.pages.size(), 2u);

    // The application restarts: the queue prints the same pages again.
    ASSERT_TRUE(hosts.enter(TwoHosts::kAppHost)) << hosts.error();
    EXPECT_TRUE(app.stop());
    ASSERT_TRUE(startApp()) << error;
    ASSERT_TRUE(hosts.enter(TwoHosts::kClientHost)) << hosts.error();
    ::sleep(3);  // cups-browsed notices the withdrawal and the return
    ASSERT_TRUE(waitForQueue()) << qvtest::readFile(browsedLog).substr(0, 20000);
    const qvpdl::DecodeResult after = print(pdf, {}, "PDF after the restart");
    EXPECT_EQ(describeStream(after), describeStream(before));

    // A default changes: the printer stays announced and the queue takes it.
    const std::string watchLog = dir.file("avahi-watch.log");
    {
        Daemon watch({"avahi-browse", "-p", "_ipps._tcp"}, watchLog);
        ::sleep(2);
        EXPECT_EQ(setVendorDefault(app, "qvdesk", "toner-save-default", "weak"), IPP_STATUS_OK)
            << cupsLastErrorString();
        ::sleep(4);  // the discovery timer runs every second
    }
    const std::string watched = qvtest::readFile(watchLog);
    EXPECT_NE(watched.find("+;qv1;IPv4;qvdesk;"), std::string::npos) << watched;
    EXPECT_EQ(watched.find("-;qv1;IPv4;qvdesk;"), std::string::npos) << watched;
    const qvpdl::DecodeResult weak = print(pdf, {}, "PDF after toner-save-default=weak");
    EXPECT_EQ(pjlSetting(weak, "TONERSAVE"), "WEAK");

    // The desktop's cupsd and cups-browsed restart.
    browsed.reset();
    cupsd.stop();
    ASSERT_TRUE(cupsd.start(error)) << error;
    browsed = std::make_unique<CupsBrowsed>(dir.path(), cupsd);
    ASSERT_TRUE(waitForQueue()) << qvtest::readFile(browsedLog).substr(0, 20000);
    const qvpdl::DecodeResult desktopRestarted = print(pdf, {}, "PDF after cupsd restarted");
    EXPECT_EQ(desktopRestarted.pages.size(), 2u);

    browsed.reset();
    cupsd.stop();
    hosts.enter(TwoHosts::kAppHost);
    app.stop();
}

// ---- TLS

class PrinterAppTlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(device_.ok());
        std::string error;
        ASSERT_TRUE(app_.start(error)) << error;
        ASSERT_TRUE(app_.addPrinter("qv", device_.uri(), error)) << error;
    }
    FakeNetworkPrinter device_;
    // TLS on, as by default.
    PrinterApp app_{std::vector<std::string>{"server-options="}};
};

// CUPS's IPP Everywhere tests pass with TLS on, over ipp:// and ipps://: the
// printer URIs reported match uri-security-supported in number. Only the
// "overrides" test fails, for PAPPL 1.3.1 has no "overrides".
TEST_F(PrinterAppTlsTest, PassesIppEverywhereTestsOverIppAndIpps) {
    const std::string suite = app_.dir() + "/ipptool";
    std::string error;
    ASSERT_TRUE(qvapp::prepareIppEverywhere(suite, error)) << error;
    const std::string pdf = app_.dir() + "/doc.pdf";
    ASSERT_TRUE(qvcups::writePdf(pdf, 2, error)) << error;
    ::sleep(1);  // printer-up-time must be above 0
    for (const std::string scheme : {"ipp", "ipps"}) {
        SCOPED_TRACE(scheme);
        const std::string uri =
            scheme + "://127.0.0.1:" + std::to_string(app_.port()) + "/ipp/print/qv";
        ProcessResult result =
            app_.ipptool({"-I", "-t", "-f", pdf, uri, suite + "/ipp-everywhere.test"});
        SuiteRun suiteRun = readSuiteRun(result.stdoutData);
        EXPECT_GT(suiteRun.passed, 25);
        ASSERT_EQ(suiteRun.failed.size(), 1u) << result.stdoutData << result.stderrData;
        EXPECT_NE(suiteRun.failed[0].find("PWG 5100.14 section 5.1/5.2"), std::string::npos);
        for (const std::string& line : qvtest::splitLines(suiteRun.expectations)) {
            EXPECT_NE(line.find("overrides-supported"), std::string::npos) << line;
        }
    }
    // The self-signed certificate made for the ipps connection is the instance's own.
    const std::string tls = app_.stateDirectory() + "/tls";
    ProcessResult keys = run({"sh", "-c", "ls " + tls + "/*.key"});
    ASSERT_EQ(keys.exitStatus, 0) << "no key in " << tls;
    EXPECT_EQ(modeOf(qvtest::splitLines(keys.stdoutData).at(0)), 0600u);
    EXPECT_EQ(modeOf(tls), 0700u);
}

// The attributes a certifying client reads that PAPPL leaves to the application.
TEST_F(PrinterAppTlsTest, ReportsNoDocumentPasswordAndAnUnknownTonerLevel) {
    ipp_t* attributes = printerAttributes(app_.port(), app_.printerUri("qv"));
    ASSERT_NE(attributes, nullptr);
    ipp_attribute_t* password =
        ippFindAttribute(attributes, "document-password-supported", IPP_TAG_INTEGER);
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(ippGetInteger(password, 0), 0);
    ipp_attribute_t* supply = ippFindAttribute(attributes, "printer-supply", IPP_TAG_STRING);
    ASSERT_NE(supply, nullptr);
    int length = 0;
    const char* value = static_cast<const char*>(ippGetOctetString(supply, 0, &length));
    const std::string text(value, static_cast<size_t>(length));
    EXPECT_NE(text.find("type=toner;"), std::string::npos) << text;
    EXPECT_NE(text.find("level=-2;"), std::string::npos) << text;  // unknown
    EXPECT_EQ(strings(attributes, "printer-supply-description"),
              std::vector<std::string>{"Black Toner"});
    ippDelete(attributes);
}

// ---- Authentication

// Test users and a group made for one test, and a PAM service checking
// their passwords with pam_unix; all removed at the end.
class PamAccounts {
  public:
    PamAccounts() : prefix_("qvt" + std::to_string(::getpid() % 100000)) {
        qvtest::writeFile(pamFile(), "auth required pam_unix.so\naccount required pam_unix.so\n");
        ok_ = run({"groupadd", group()}).exitStatus == 0 &&
              run({"useradd", "-M", "-N", "-s", "/usr/sbin/nologin", "-G", group(), admin()})
                      .exitStatus == 0 &&
              run({"useradd", "-M", "-N", "-s", "/usr/sbin/nologin", user()}).exitStatus == 0;
        qvtest::ProcessOptions options;
        options.stdinData = admin() + ":" + password() + "\n" + user() + ":" + password() + "\n";
        ok_ = ok_ && runProcess("chpasswd", {"chpasswd"}, options).exitStatus == 0;
    }
    ~PamAccounts() {
        run({"userdel", admin()});
        run({"userdel", user()});
        run({"groupdel", group()});
        ::unlink(pamFile().c_str());
    }
    PamAccounts(const PamAccounts&) = delete;
    PamAccounts& operator=(const PamAccounts&) = delete;

    bool ok() const { return ok_; }
    std::string service() const { return prefix_; }
    std::string group() const { return prefix_ + "adm"; }
    std::string admin() const { return prefix_ + "a"; }
    std::string user() const { return prefix_ + "u"; }
    std::string password() const { return "Pw-" + prefix_ + "-9"; }

  private:
    std::string pamFile() const { return "/etc/pam.d/" + prefix_; }
    std::string prefix_;
    bool ok_ = false;
};

// With a PAM service and an admin group, the configuration page and IPP
// administration take only an administrator's password; status pages,
// printer attributes and printing stay open to everyone.
TEST(PrinterAppNetworkTest, AdministrationNeedsAnAdministratorsPassword) {
    if (::geteuid() != 0) GTEST_SKIP() << "making test users needs root";
    if (!installed("/usr/bin/curl")) GTEST_SKIP() << "curl is not installed";
    PamAccounts accounts;
    ASSERT_TRUE(accounts.ok()) << "cannot make the test users";
    FakeNetworkPrinter device;
    PrinterApp app({"auth-service=" + accounts.service(), "admin-group=" + accounts.group()});
    std::string error;
    ASSERT_TRUE(app.start(error)) << error;
    // Through the control socket: root is its owner.
    ProcessResult add = app.subcommand({"add", "-d", "qv", "-m", "qvpdl", "-v", device.uri()});
    ASSERT_EQ(add.exitStatus, 0) << add.stderrData << add.stdoutData;
    // Over TCP, an unauthenticated Create-Printer is refused.
    EXPECT_FALSE(app.addPrinter("other", device.uri(), error));

    const std::string uri = app.printerUri("qv");
    const std::string right = accounts.password();
    const struct {
        const char* who;
        std::string user, password;
        ipp_status_t ipp;
        int http;
    } cases[] = {
        {"administrator", accounts.admin(), right, IPP_STATUS_OK, 200},
        {"user outside the admin group", accounts.user(), right, IPP_STATUS_ERROR_FORBIDDEN, 403},
        // libcups gives up when asked for a password it has not got.
        {"administrator, wrong password", accounts.admin(), right + "x",
         IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED, 401},
        {"no password", "", "", IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED, 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        EXPECT_EQ(requestAs(app.port(), uri, IPP_OP_PAUSE_PRINTER, c.user, c.password), c.ipp)
            << cupsLastErrorString();
        requestAs(app.port(), uri, IPP_OP_RESUME_PRINTER, accounts.admin(), right);
        EXPECT_EQ(webStatus(app.webUrl("/config"), c.user, c.password), c.http);
        // Open to everyone, whatever the credentials.
        EXPECT_EQ(requestAs(app.port(), uri, IPP_OP_GET_PRINTER_ATTRIBUTES, "", ""), IPP_STATUS_OK);
        EXPECT_EQ(webStatus(app.webUrl("/"), "", ""), 200);
    }
    // Printing needs no password, nor do the user's own jobs; cancelling
    // someone else's job needs an administrator.
    const std::string pdf = app.dir() + "/one.pdf";
    ASSERT_TRUE(qvcups::writePdf(pdf, 1, error)) << error;
    const int id = app.printFile("qv", pdf, "application/pdf", {}, error);
    ASSERT_GT(id, 0) << error;
    EXPECT_EQ(app.waitForJob("qv", id).state, kJobCompleted);
    ASSERT_TRUE(device.waitForJobs(1, 60));
    EXPECT_TRUE(decode(qvapp::splitPrintJobs(device.job(0)).at(0)).ok);
    ASSERT_EQ(requestAs(app.port(), uri, IPP_OP_HOLD_NEW_JOBS, accounts.admin(), right),
              IPP_STATUS_OK);
    const int held = app.printFile("qv", pdf, "application/pdf", {}, error);
    ASSERT_GT(held, 0) << error;
    EXPECT_EQ(requestAs(app.port(), uri, IPP_OP_CANCEL_JOB, "", "", held, "someone-else"),
              IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED);
    EXPECT_EQ(requestAs(app.port(), uri, IPP_OP_CANCEL_JOB, "", "", held, "tester"), IPP_STATUS_OK);
    // PAPPL's own password page is not offered.
    EXPECT_EQ(webStatus(app.webUrl("/security"), accounts.admin(), right), 404);
}

// Listening beyond loopback without PAM and an admin group (or without TLS)
// is refused at start, with what to set.
TEST(PrinterAppNetworkTest, RefusesToListenBeyondLoopbackWithoutAuthentication) {
    const struct {
        std::vector<std::string> options;
        const char* says;
    } cases[] = {
        {{"listen-hostname=*"}, "set -o auth-service="},
        {{"listen-hostname=*", "auth-service=login"}, "-o admin-group="},
        {{"listen-hostname=*", "auth-service=login", "admin-group=root"}, "without TLS"},
        {{"admin-group=qv-no-such-group"}, "does not exist"},
        {{"allow-file-devices=yes"}, "allow-file-devices"},
    };
    for (const auto& c : cases) {
        PrinterApp app(c.options);
        std::string error;
        EXPECT_FALSE(app.start(error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// ---- Local safety

// The control socket is the owner's alone: user nobody cannot connect to it;
// state and key files are 0600.
TEST(PrinterAppNetworkTest, ControlSocketAndStateArePrivate) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing to user nobody needs root";
    FakeNetworkPrinter device;
    PrinterApp app({"server-options="});
    std::string error;
    ASSERT_TRUE(app.start(error)) << error;
    ASSERT_TRUE(app.addPrinter("qv", device.uri(), error)) << error;
    // Let everyone reach the instance directory: only its own modes protect it.
    ::chmod(app.dir().c_str(), 0755);
    ::chmod(app.stateDirectory().c_str(), 0755);
    const std::string control = app.stateDirectory() + "/control";
    const std::string socket = control + "/qv-printer-app.sock";
    ASSERT_TRUE(waitUntil(5, [&] { return modeOf(socket) == 0600u; }))
        << std::oct << modeOf(socket);
    EXPECT_EQ(modeOf(control), 0700u);
    EXPECT_EQ(connectAsNobody(socket), EACCES);
    // PAPPL's client says so and exits 0.
    ProcessResult status = app.subcommand({"status"}, asNobody());
    EXPECT_NE(status.stdoutData.find("not running"), std::string::npos) << status.stdoutData;
    // Root, the owner, is served through it.
    ProcessResult printers = app.subcommand({"printers"});
    EXPECT_EQ(printers.exitStatus, 0) << printers.stderrData;
    EXPECT_NE(printers.stdoutData.find("qv"), std::string::npos);
    EXPECT_TRUE(waitUntil(
        5, [&] { return modeOf(app.stateDirectory() + "/qv-printer-app.state") == 0600u; }));
}

// A file: device is refused for everyone unless the server was started for
// testing with it; printer devices are taken.
TEST(PrinterAppNetworkTest, FileDevicesAreRefusedUnlessAllowedForTesting) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing to user nobody needs root";
    qvtest::TempDir out;
    const std::string target = out.file("root-only");
    qvtest::writeFile(target, "");
    ::chmod(target.c_str(), 0600);
    const std::string fileUri = "file://" + target;
    {
        PrinterApp app;
        std::string error;
        ASSERT_TRUE(app.start(error)) << error;
        ProcessResult asUser = app.subcommand(
            {"add", "-d", "pen", "-m", "qvpdl", "-v", fileUri, "-o", systemUri(app)}, asNobody());
        EXPECT_NE(asUser.exitStatus, 0) << asUser.stdoutData;
        EXPECT_FALSE(app.addPrinter("pen", fileUri, error));
        EXPECT_NE(app.log().find("file: devices are for testing only"), std::string::npos);
        // (PAPPL 1.3.1 itself drives no ipp, ipps or lpd devices.)
        for (const std::string& uri :
             {std::string("socket://127.0.0.1:9100"), std::string("snmp://10.0.0.1"),
              std::string("usb://QV/GDI%20Laser%20Printer?serial=1")}) {
            EXPECT_TRUE(app.addPrinter("p" + std::to_string(uri.size()), uri, error)) << error;
        }
    }
    PrinterApp testing({"allow-file-devices=testing"});
    std::string error;
    ASSERT_TRUE(testing.start(error)) << error;
    EXPECT_TRUE(testing.addPrinter("file", fileUri, error)) << error;
}

// Two servers run side by side, each with its own socket and printers; a
// second server on the same instance directory does not take the first
// one's socket over.
TEST(PrinterAppNetworkTest, TwoInstancesRunSideBySide) {
    FakeNetworkPrinter device;
    PrinterApp first, second;
    std::string error;
    ASSERT_TRUE(first.start(error)) << error;
    ASSERT_TRUE(second.start(error)) << error;
    ASSERT_TRUE(first.addPrinter("first", device.uri(), error)) << error;
    ASSERT_TRUE(second.addPrinter("second", device.uri(), error)) << error;
    ProcessResult one = first.subcommand({"printers"});
    ProcessResult two = second.subcommand({"printers"});
    EXPECT_NE(one.stdoutData.find("first"), std::string::npos) << one.stderrData;
    EXPECT_EQ(one.stdoutData.find("second"), std::string::npos);
    EXPECT_NE(two.stdoutData.find("second"), std::string::npos) << two.stderrData;
    EXPECT_EQ(two.stdoutData.find("first"), std::string::npos);

    qvtest::ProcessOptions options;
    options.environment["STATE_DIRECTORY"] = first.stateDirectory();
    options.environment["QV_PRINTER_APP_FILTER"] = QV_FILTER_PATH;
    options.environment["QV_PRINTER_APP_PPD"] =
        std::string(QV_SOURCE_DIR) + "/ppd/qv_rastertogdi.ppd";
    options.timeoutSeconds = 30;
    ProcessResult third = runProcess(QV_PRINTER_APP_PATH,
                                     {QV_PRINTER_APP_PATH, "server", "-o",
                                      "server-port=" + std::to_string(qvapp::freeLocalPort()), "-o",
                                      "listen-hostname=127.0.0.1", "-o", "log-file=-"},
                                     options);
    EXPECT_NE(third.exitStatus, 0);
    EXPECT_NE(third.stderrData.find("another server already runs"), std::string::npos)
        << third.stderrData;
    one = first.subcommand({"printers"});
    EXPECT_NE(one.stdoutData.find("first"), std::string::npos) << one.stderrData;
}

#endif  // QV_PRINTER_APP_PATH
