// Idle cost and latency of the headless program beside INDI's setting-circles driver,
// in the same run: Nebrulo headless with the simulated USB box (still) and one
// Stellarium client (and once with none, at the defaults); indiserver +
// indi_dsc_telescope reading a fake Basic Encoder box on a pseudo-terminal, with one
// INDI client. Prints, for each: wake-ups per second
// (voluntary and involuntary context switches of all threads), CPU as a share of one
// core, box change -> client latency (median, 99th percentile), resident memory; then
// Nebrulo with 500 Stellarium clients: the spread of one message's arrival over the
// clients (the kernel's receive time stamps, and the readers' clock) and the CPU of the
// threads that write to them.
//
// Run: build-bench/bin/idle_vs_peer [seconds=30] [moves=200] [before=PATH]
//   seconds  length of each idle window
//   moves    box changes timed for the latency
//   before   another build of nebrulo to compare the 500-client run with (optional)
// or: build-bench/bin/idle_vs_peer fanout [seconds=15] [runs=3] [program] [cores=LIST]
//     [readers=LIST] [threads=N]   the 500 clients alone (see main)

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../engine_idle/headless_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ---- Process figures from /proc ---------------------------------------------------

struct ThreadFigures {
    std::string name;
    long switches = 0;   // voluntary + involuntary context switches
    long cpu_ticks = 0;  // user + system time, clock ticks
};

std::vector<ThreadFigures> threads_of(pid_t pid) {
    std::vector<ThreadFigures> result;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return result;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = tasks + "/" + entry->d_name;
        ThreadFigures t;
        std::getline(std::ifstream(base + "/comm"), t.name);
        t.name += "#" + std::string(entry->d_name);
        std::ifstream status(base + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                t.switches += std::stol(line.substr(line.find(':') + 1));
        std::ifstream stat_file(base + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
        if (text.rfind(')') != std::string::npos) {
            std::istringstream fields(text.substr(text.rfind(')') + 2));
            std::string field;
            for (int i = 3; i <= 15 && fields >> field; ++i)
                if (i == 14 || i == 15) t.cpu_ticks += std::stol(field);
        }
        result.push_back(t);
    }
    closedir(dir);
    return result;
}

long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> result;
    DIR* dir = opendir("/proc");
    while (dirent* entry = readdir(dir)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream stat_file("/proc/" + std::string(entry->d_name) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent) result.push_back(pid);
    }
    closedir(dir);
    return result;
}

// Wake-ups and CPU of a set of processes over a window.
struct IdleFigures {
    double wakeups_per_second = 0;
    double cpu_percent = 0;
    std::map<std::string, double> per_thread_wakeups; // by thread name (without its id)
};

IdleFigures measure_idle(const std::vector<pid_t>& pids, int seconds) {
    auto total = [&](std::vector<ThreadFigures>& all) {
        all.clear();
        for (pid_t pid : pids)
            for (const ThreadFigures& t : threads_of(pid))
                all.push_back(t);
    };
    std::vector<ThreadFigures> before, after;
    total(before);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    total(after);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    IdleFigures f;
    long switches = 0, ticks = 0;
    for (const ThreadFigures& a : after) {
        long s0 = 0, c0 = 0;
        for (const ThreadFigures& b : before)
            if (b.name == a.name) s0 = b.switches, c0 = b.cpu_ticks;
        switches += a.switches - s0;
        ticks += a.cpu_ticks - c0;
        f.per_thread_wakeups[a.name.substr(0, a.name.find('#'))] += static_cast<double>(a.switches - s0) / elapsed;
    }
    f.wakeups_per_second = static_cast<double>(switches) / elapsed;
    f.cpu_percent = 100.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / elapsed;
    return f;
}

// ---- Sockets ----------------------------------------------------------------------------

using child_process::connect_loopback;

// A line client of the simulator's control port: one command, one answer line.
class ControlClient {
  public:
    explicit ControlClient(int port) : fd_(connect_loopback(port)) {}
    ~ControlClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    std::string ask(const std::string& command) {
        const std::string line = command + "\n";
        if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) < 0) return "";
        std::string answer;
        char c;
        while (::recv(fd_, &c, 1, 0) == 1 && c != '\n')
            answer += c;
        return answer;
    }

  private:
    int fd_;
};

// A thread that reads a socket and keeps what arrives, each value with its time of
// arrival. A derived class reads in run() until stop_ is set or the socket ends, calls
// start() once it is ready and stop() first in its destructor.
template <typename Value> class SocketRecorder {
  public:
    struct Arrival {
        Clock::time_point at;
        Value value;
    };
    SocketRecorder(const SocketRecorder&) = delete;
    SocketRecorder& operator=(const SocketRecorder&) = delete;
    virtual ~SocketRecorder() = default;
    std::vector<Arrival> arrivals() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }

  protected:
    explicit SocketRecorder(int fd) : fd_(fd) {}
    void start() {
        thread_ = std::thread([this] { run(); });
    }
    // Shutting the socket down ends the thread's waiting read.
    void stop() {
        stop_ = true;
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    virtual void run() = 0;
    void record(Clock::time_point at, Value value) {
        std::lock_guard lock(mutex_);
        arrivals_.push_back({at, value});
    }
    int fd_;
    std::atomic<bool> stop_{false};

  private:
    std::mutex mutex_;
    std::vector<Arrival> arrivals_;
    std::thread thread_;
};

// Milliseconds from `changed` to the first arrival after it that `shows` the change (given
// up after 5 s).
template <typename Value, typename Shows>
std::optional<double> latency_after(SocketRecorder<Value>& recorder, Clock::time_point changed, Shows shows) {
    const auto give_up = changed + 5s;
    while (Clock::now() < give_up) {
        for (const auto& a : recorder.arrivals())
            if (a.at > changed && shows(a.value))
                return std::chrono::duration<double, std::milli>(a.at - changed).count();
        std::this_thread::sleep_for(200us);
    }
    return std::nullopt;
}

// Reads whole position messages on its own thread and keeps the time and the 8
// position bytes of each.
class StellariumReader : public SocketRecorder<uint64_t> {
  public:
    explicit StellariumReader(int fd) : SocketRecorder(fd) { start(); }
    ~StellariumReader() override { stop(); }

  private:
    void run() override {
        uint8_t message[24];
        size_t have = 0;
        while (!stop_) {
            const ssize_t n = ::recv(fd_, message + have, 24 - have, 0);
            if (n <= 0) return;
            have += static_cast<size_t>(n);
            if (have < 24) continue;
            have = 0;
            uint64_t position = 0;
            std::memcpy(&position, message + 12, 8);
            record(Clock::now(), position);
        }
    }
};

struct Percentiles {
    double median = NAN, p99 = NAN, max = NAN;
    size_t count = 0;
};

Percentiles percentiles(std::vector<double> values) {
    Percentiles p;
    p.count = values.size();
    if (values.empty()) return p;
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5)]; };
    p.median = at(0.5);
    p.p99 = at(0.99);
    p.max = values.back();
    return p;
}

std::mt19937 random_engine(12345);

// A pause between box changes: long enough that each change finds the program idle.
std::chrono::milliseconds idle_pause() {
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(150, 400)(random_engine));
}

// ---- Nebrulo ------------------------------------------------------------------------------

struct NebruloRun {
    std::unique_ptr<bench::HeadlessProcess> process;
    int port = 0, control_port = 0;
};

NebruloRun start_nebrulo(const std::string& program, const std::string& extra_config) {
    NebruloRun run;
    run.port = bench::free_port();
    do
        run.control_port = bench::free_port();
    while (run.control_port == run.port);
    const std::string config = "[connect]\r\nTCP_Port = " + std::to_string(run.port) + "\r\n" + extra_config;
    run.process = std::make_unique<bench::HeadlessProcess>(
        program, config,
        std::vector<std::string>{"--simulate=usb", "--sim-control=" + std::to_string(run.control_port)});
    if (!run.process->wait_for("Telescope server listening", 20s)) {
        std::printf("nebrulo did not start\n%s\n", run.process->output().c_str());
        run.process.reset();
    }
    return run;
}

Percentiles nebrulo_latency(const std::string& program, int moves) {
    // An equatorial mount: a still telescope's messages all carry the same position, so
    // the first one that differs is the movement's.
    NebruloRun run = start_nebrulo(program, "[-param]\r\nEquatorial = Yes\r\n");
    if (!run.process) return {};
    ControlClient simulator(run.control_port);
    StellariumReader reader(connect_loopback(run.port));
    std::this_thread::sleep_for(1s);
    std::vector<double> latencies;
    for (int i = 0; i < moves; ++i) {
        std::this_thread::sleep_for(idle_pause());
        const auto before = reader.arrivals();
        const uint64_t last = before.empty() ? 0 : before.back().value;
        const auto changed = Clock::now();
        simulator.ask(i % 2 == 0 ? "move 0 0.05" : "move 0 -0.05");
        const auto latency =
            latency_after(reader, changed, [last](uint64_t position) { return position != last; });
        if (latency) latencies.push_back(*latency);
    }
    return percentiles(latencies);
}

// ---- INDI's setting-circles driver on a fake box ----------------------------------------

// A Basic Encoder box on a pseudo-terminal: answers each "Q" with its two counts.
class FakeBox {
  public:
    FakeBox() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(master_);
        ::unlockpt(master_);
        path_ = ::ptsname(master_);
        // Kept open so that the driver's closing never hangs the terminal up; raw, as a
        // serial line to a box is.
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        ::tcgetattr(slave_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeBox() {
        stop_ = true;
        thread_.join();
        ::close(slave_);
        ::close(master_);
    }
    const std::string& path() const { return path_; }
    void set_counts(int first, int second) {
        first_ = first;
        second_ = second;
    }
    int second() const { return second_; }
    long queries() const { return queries_; }

  private:
    void run() {
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buffer[64];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) continue;
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != 'Q') continue;
                ++queries_;
                char answer[32];
                const int length =
                    std::snprintf(answer, sizeof answer, "%+06d\t%+06d\r", first_.load(), second_.load());
                [[maybe_unused]] const ssize_t written = ::write(master_, answer, static_cast<size_t>(length));
            }
        }
    }
    int master_ = -1, slave_ = -1;
    std::string path_;
    std::atomic<int> first_{1000}, second_{2000};
    std::atomic<long> queries_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

const std::string DSC = "Digital Setting Circle";

using child_process::on_path;

// Runs an INDI tool; its output.
std::string indi_tool(const std::string& tool, const std::vector<std::string>& arguments) {
    return child_process::quiet_output(tool, arguments);
}

// An INDI client on indiserver's port: asks for every property once and keeps the
// arrival time of each DCS_ENCODER update with its second axis count.
class IndiClient : public SocketRecorder<long> {
  public:
    explicit IndiClient(int port) : SocketRecorder(connect_loopback(port)) {
        const std::string ask = "<getProperties version=\"1.7\"/>\n";
        if (fd_ >= 0) ::send(fd_, ask.data(), ask.size(), MSG_NOSIGNAL);
        start();
    }
    ~IndiClient() override { stop(); }

  private:
    void run() override {
        std::string text;
        char buffer[65536];
        while (!stop_ && fd_ >= 0) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            const auto at = Clock::now();
            text.append(buffer, static_cast<size_t>(n));
            // Whole vectors only.
            for (;;) {
                const size_t start = text.find("<setNumberVector");
                if (start == std::string::npos) {
                    if (text.size() > 16) text.erase(0, text.size() - 16);
                    break;
                }
                const size_t end = text.find("</setNumberVector>", start);
                if (end == std::string::npos) {
                    text.erase(0, start);
                    break;
                }
                const std::string vector = text.substr(start, end - start);
                text.erase(0, end + 18);
                if (vector.find("name=\"DCS_ENCODER\"") == std::string::npos) continue;
                const size_t element = vector.find("name=\"AXIS2_ENCODER\"");
                if (element == std::string::npos) continue;
                const size_t value = vector.find('>', element);
                if (value == std::string::npos) continue;
                record(at, std::lround(std::atof(vector.c_str() + value + 1)));
            }
        }
    }
};

struct IndiRun {
    std::unique_ptr<child_process::ChildProcess> server;
    std::unique_ptr<FakeBox> box;
    std::filesystem::path home;
    int port = 0;
    pid_t driver = 0;
    std::string home_text;

    ~IndiRun() {
        if (server && server->pid() > 0) {
            ::kill(-server->pid(), SIGTERM);
            server->stop(5s);
            ::kill(-server->pid(), SIGKILL);
        }
        std::error_code ignored;
        if (!home.empty()) std::filesystem::remove_all(home, ignored);
    }
    std::string get(const std::string& element) {
        std::string out = indi_tool("indi_getprop", {"-p", std::to_string(port), "-t", "2", "-1", element});
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }
    void set(const std::string& assignment) { indi_tool("indi_setprop", {"-p", std::to_string(port), assignment}); }
};

// indiserver with the driver, its box on a pseudo-terminal, connected; nullptr when
// it would not start.
std::unique_ptr<IndiRun> start_indi() {
    auto run = std::make_unique<IndiRun>();
    char pattern[] = "/tmp/nebrulo-bench-indi-XXXXXX";
    run->home = ::mkdtemp(pattern);
    run->home_text = run->home.string();
    run->box = std::make_unique<FakeBox>();
    run->port = bench::free_port();
    run->server = std::make_unique<child_process::ChildProcess>();
    const std::string home = run->home_text;
    if (!run->server->start(on_path("indiserver"),
                            {"-p", std::to_string(run->port), "-u", home + "/indiserver", "indi_dsc_telescope"},
                            [home] {
                                ::setpgid(0, 0);
                                ::setenv("HOME", home.c_str(), 1); // no saved driver configuration
                                const int fd = ::open("/dev/null", O_WRONLY);
                                if (fd >= 0) ::dup2(fd, 2);
                            }))
        return nullptr;
    const auto give_up = Clock::now() + 20s;
    while (run->get(DSC + ".CONNECTION.CONNECT").empty())
        if (Clock::now() > give_up) return nullptr;
    run->set(DSC + ".CONNECTION_MODE.CONNECTION_SERIAL=On");
    run->set(DSC + ".DEVICE_AUTO_SEARCH.INDI_DISABLED=On");
    run->set(DSC + ".DEVICE_PORT.PORT=" + run->box->path());
    run->set(DSC + ".CONNECTION.CONNECT=On");
    while (run->get(DSC + ".CONNECTION._STATE") != "Ok")
        if (Clock::now() > give_up) return nullptr;
    for (pid_t child : children_of(run->server->pid()))
        run->driver = child;
    return run;
}

Percentiles indi_latency(IndiRun& indi, IndiClient& client, int moves) {
    std::vector<double> latencies;
    for (int i = 0; i < moves; ++i) {
        std::this_thread::sleep_for(idle_pause());
        const int next = indi.box->second() + 7;
        const auto changed = Clock::now();
        indi.box->set_counts(1000, next);
        const auto latency = latency_after(client, changed, [next](long second) { return second == next; });
        if (latency) latencies.push_back(*latency);
    }
    return percentiles(latencies);
}

void print_idle(const char* label, const IdleFigures& f, long rss) {
    std::printf("%-44s wake-ups %6.1f /s   CPU %6.3f %%   RSS %6.1f MB\n", label, f.wakeups_per_second,
                f.cpu_percent, static_cast<double>(rss) / 1024.0);
}

void print_threads(const IdleFigures& f) {
    for (const auto& [name, rate] : f.per_thread_wakeups)
        if (rate >= 0.05) std::printf("    %-18s %6.1f /s\n", name.c_str(), rate);
}

void print_latency(const char* label, const Percentiles& p) {
    std::printf("%-44s box change -> client: median %7.2f ms  p99 %7.2f ms  max %7.2f ms  (%zu changes)\n",
                label, p.median, p.p99, p.max, p.count);
}

// ---- 500 clients ---------------------------------------------------------------------------

struct FanoutFigures {
    // One message's arrival over all clients, first to last: as the kernel stamped each
    // client's segment when it reached the socket's receive queue (the arrival at the
    // client), and as the bench's reading threads saw it (their clock after the epoll
    // wake-up, so it holds the readers' own scheduling: four threads for 500 sockets,
    // reading in turn, which clients on other computers do not have).
    Percentiles kernel_spread_ms, reader_spread_ms;
    std::vector<std::pair<std::string, double>> thread_cpu_percent; // busiest threads first
    double writers_cpu_percent = 0; // the sender (`control_lp`) and the pool (`tcp_fanout`)
    size_t writers = 0;             // `tcp_fanout` threads at the end
    size_t clients = 0, complete_messages = 0;
};

// Readers of the clients' sockets: READERS threads, each with its own epoll set, so
// that the readers' own system calls add as little as possible to the spread.
constexpr int READERS = 4;

// Where the program and the bench's readers run, and the pool's size asked for.
struct FanoutSetup {
    std::vector<int> program_cpus; // empty: the bench's own CPU set
    std::vector<int> reader_cpus;  // empty: the bench's own CPU set
    int fanout_threads = -1;       // "TCP_Fanout_Threads"; -1: not set (the program's default)
};

// "8-10", "4,6,7-9" -> the CPUs; empty for bad text.
std::vector<int> parse_cpus(const std::string& text) {
    std::vector<int> cpus;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        const size_t dash = item.find('-');
        char* end = nullptr;
        const long first = std::strtol(item.c_str(), &end, 10);
        long last = first;
        if (dash != std::string::npos) last = std::strtol(item.c_str() + dash + 1, &end, 10);
        if (first < 0 || last < first || last >= CPU_SETSIZE) return {};
        for (long cpu = first; cpu <= last; ++cpu)
            cpus.push_back(static_cast<int>(cpu));
    }
    return cpus;
}

cpu_set_t cpu_set_of(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        CPU_SET(cpu, &set);
    return set;
}

// The receive time the kernel gave the bytes of one recvmsg (SO_TIMESTAMPNS), in
// nanoseconds of CLOCK_REALTIME; 0 when the message had none.
int64_t kernel_stamp_ns(msghdr& header) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec t{};
            std::memcpy(&t, CMSG_DATA(c), sizeof t);
            return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
        }
    return 0;
}

FanoutFigures fanout(const std::string& program, int clients, int seconds, const FanoutSetup& setup = {}) {
    FanoutFigures figures;
    std::string config = "[connect]\r\nTCP_Max_Clients = 1000\r\nTCP_Max_Per_Address = 1000\r\n";
    if (setup.fanout_threads >= 0)
        config += "TCP_Fanout_Threads = " + std::to_string(setup.fanout_threads) + "\r\n";
    // The program inherits this thread's CPU set, and with it the pool's automatic size.
    cpu_set_t own;
    ::sched_getaffinity(0, sizeof own, &own);
    if (!setup.program_cpus.empty()) {
        const cpu_set_t set = cpu_set_of(setup.program_cpus);
        ::sched_setaffinity(0, sizeof set, &set);
    }
    NebruloRun run = start_nebrulo(program, config);
    ::sched_setaffinity(0, sizeof own, &own);
    if (!run.process) return figures;
    struct Seen {
        Clock::time_point first = Clock::time_point::max(), last = Clock::time_point::min();
        int64_t kernel_first = INT64_MAX, kernel_last = INT64_MIN;
        size_t count = 0, kernel_count = 0;
    };
    struct Reader {
        int epoll = ::epoll_create1(0);
        std::vector<int> fds;
        std::map<uint64_t, Seen> seen; // by the message's position bytes
    };
    std::vector<Reader> readers(READERS);
    for (int i = 0; i < clients; ++i) {
        const int fd = connect_loopback(run.port);
        if (fd < 0) break;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        Reader& r = readers[static_cast<size_t>(i % READERS)];
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = static_cast<uint32_t>(r.fds.size());
        ::epoll_ctl(r.epoll, EPOLL_CTL_ADD, fd, &event);
        r.fds.push_back(fd);
        ++figures.clients;
    }
    std::atomic<bool> record{false}, done{false};
    auto read = [&](Reader& r) {
        if (!setup.reader_cpus.empty()) {
            const cpu_set_t set = cpu_set_of(setup.reader_cpus);
            ::pthread_setaffinity_np(pthread_self(), sizeof set, &set);
        }
        std::vector<size_t> pending(r.fds.size(), 0);
        std::vector<std::array<uint8_t, 24>> partial(r.fds.size());
        std::vector<int64_t> stamp(r.fds.size(), 0); // of the message's last bytes
        epoll_event events[256];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        while (!done) {
            const int n = ::epoll_wait(r.epoll, events, 256, 100);
            const auto at = Clock::now();
            for (int e = 0; e < n; ++e) {
                const uint32_t k = events[e].data.u32;
                iovec part{partial[k].data() + pending[k], 24 - pending[k]};
                msghdr header{};
                header.msg_iov = &part;
                header.msg_iovlen = 1;
                header.msg_control = control;
                header.msg_controllen = sizeof control;
                const ssize_t got = ::recvmsg(r.fds[k], &header, MSG_DONTWAIT);
                if (got <= 0) continue;
                if (const int64_t ns = kernel_stamp_ns(header)) stamp[k] = ns;
                pending[k] += static_cast<size_t>(got);
                if (pending[k] < 24) continue;
                pending[k] = 0;
                if (!record) continue;
                uint64_t position = 0;
                std::memcpy(&position, partial[k].data() + 12, 8);
                Seen& s = r.seen[position];
                s.first = std::min(s.first, at);
                s.last = std::max(s.last, at);
                ++s.count;
                if (stamp[k] != 0) {
                    s.kernel_first = std::min(s.kernel_first, stamp[k]);
                    s.kernel_last = std::max(s.kernel_last, stamp[k]);
                    ++s.kernel_count;
                }
                stamp[k] = 0;
            }
        }
    };
    std::vector<std::thread> threads;
    for (Reader& r : readers)
        threads.emplace_back(read, std::ref(r));
    std::this_thread::sleep_for(3s); // every client connected and taking messages
    const auto before = threads_of(run.process->pid());
    const auto start = Clock::now();
    record = true;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    record = false;
    const auto after = threads_of(run.process->pid());
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    for (std::thread& t : threads)
        t.join();
    std::map<uint64_t, Seen> seen;
    for (const Reader& r : readers)
        for (const auto& [position, s] : r.seen) {
            Seen& all = seen[position];
            all.first = std::min(all.first, s.first);
            all.last = std::max(all.last, s.last);
            all.count += s.count;
            all.kernel_first = std::min(all.kernel_first, s.kernel_first);
            all.kernel_last = std::max(all.kernel_last, s.kernel_last);
            all.kernel_count += s.kernel_count;
        }
    std::vector<double> spreads, kernel_spreads;
    for (const auto& [position, s] : seen) {
        if (s.count != figures.clients) continue;
        spreads.push_back(std::chrono::duration<double, std::milli>(s.last - s.first).count());
        if (s.kernel_count == figures.clients)
            kernel_spreads.push_back(static_cast<double>(s.kernel_last - s.kernel_first) / 1e6);
    }
    figures.complete_messages = spreads.size();
    figures.reader_spread_ms = percentiles(spreads);
    figures.kernel_spread_ms = percentiles(kernel_spreads);
    for (const ThreadFigures& a : after) {
        long c0 = 0;
        for (const ThreadFigures& b : before)
            if (b.name == a.name) c0 = b.cpu_ticks;
        const double percent =
            100.0 * static_cast<double>(a.cpu_ticks - c0) / static_cast<double>(sysconf(_SC_CLK_TCK)) / elapsed;
        const bool writer = a.name.rfind("tcp_fanout#", 0) == 0;
        if (writer) ++figures.writers;
        if (writer || a.name.rfind("control_lp#", 0) == 0) figures.writers_cpu_percent += percent;
        if (percent > 0) figures.thread_cpu_percent.emplace_back(a.name, percent);
    }
    std::sort(figures.thread_cpu_percent.begin(), figures.thread_cpu_percent.end(),
              [](const auto& x, const auto& y) { return x.second > y.second; });
    for (Reader& r : readers) {
        for (int fd : r.fds)
            ::close(fd);
        ::close(r.epoll);
    }
    return figures;
}

void print_fanout(const char* label, const FanoutFigures& f) {
    std::printf("%-44s %zu clients, %zu messages to all, %zu pool writers\n", label, f.clients,
                f.complete_messages, f.writers);
    std::printf(
        "    spread, kernel receive time:  median %.3f ms  p99 %.3f ms  max %.3f ms  (%zu messages)\n",
        f.kernel_spread_ms.median, f.kernel_spread_ms.p99, f.kernel_spread_ms.max, f.kernel_spread_ms.count);
    std::printf("    spread, readers' wake-up clock: median %.3f ms  p99 %.3f ms  max %.3f ms\n",
                f.reader_spread_ms.median, f.reader_spread_ms.p99, f.reader_spread_ms.max);
    std::printf("    writing threads' CPU (control_lp + tcp_fanout): %.2f %%\n", f.writers_cpu_percent);
    for (size_t i = 0; i < f.thread_cpu_percent.size() && i < 10; ++i)
        std::printf("    thread %-22s CPU %6.2f %%\n", f.thread_cpu_percent[i].first.c_str(),
                    f.thread_cpu_percent[i].second);
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    if (argc > 1 && std::string(argv[1]) == "fanout") {
        // The 500 clients alone, one line per run:
        //   fanout [seconds=15] [runs=3] [program] [cores=LIST] [readers=LIST] [threads=N]
        // cores: the program's CPU set (and with it the pool's automatic size); readers:
        // the bench's reading threads' CPUs; threads: "TCP_Fanout_Threads" for the program.
        std::vector<std::string> positional;
        FanoutSetup setup;
        for (int i = 2; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg.rfind("cores=", 0) == 0)
                setup.program_cpus = parse_cpus(arg.substr(6));
            else if (arg.rfind("readers=", 0) == 0)
                setup.reader_cpus = parse_cpus(arg.substr(8));
            else if (arg.rfind("threads=", 0) == 0)
                setup.fanout_threads = std::atoi(arg.c_str() + 8);
            else
                positional.push_back(arg);
        }
        const int window = positional.size() > 0 ? std::atoi(positional[0].c_str()) : 15;
        const int runs = positional.size() > 1 ? std::atoi(positional[1].c_str()) : 3;
        const std::string program =
            positional.size() > 2 ? positional[2] : std::string(NEBRULO_BIN_DIR) + "/nebrulo-headless";
        std::ifstream load("/proc/loadavg");
        std::string load_text;
        std::getline(load, load_text);
        std::printf("load %s\n", load_text.substr(0, load_text.find(' ')).c_str());
        for (int run = 0; run < runs; ++run)
            print_fanout(("run " + std::to_string(run + 1) + ", 500 clients").c_str(),
                         fanout(program, 500, window, setup));
        return 0;
    }
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const int moves = argc > 2 ? std::atoi(argv[2]) : 200;
    const std::string before = argc > 3 ? argv[3] : "";
    // The lean headless executable (no widget, GUI, multimedia or OpenGL library); the
    // desktop executable's headless mode is measured for its memory beside it.
    const std::string desktop = std::string(NEBRULO_BIN_DIR) + "/nebrulo";
    const std::string nebrulo = std::string(NEBRULO_BIN_DIR) + "/nebrulo-headless";
    const bool have_indi = !on_path("indiserver").empty() && !on_path("indi_dsc_telescope").empty() &&
                           !on_path("indi_setprop").empty() && !on_path("indi_getprop").empty();
    std::printf("idle windows of %d s, %d box changes each, %d cores, load %s\n", seconds, moves,
                static_cast<int>(std::thread::hardware_concurrency()),
                [] {
                    std::ifstream in("/proc/loadavg");
                    std::string text;
                    std::getline(in, text);
                    return text.substr(0, text.find(' '));
                }()
                    .c_str());

    // Nebrulo idle: defaults (Send_Time 100 ms), alt-azimuth, a still box, one client.
    double nebrulo_cpu_default = NAN, nebrulo_cpu_1s = NAN;
    long nebrulo_rss = 0;
    for (const int send_time : {100, 1000}) {
        NebruloRun run = start_nebrulo(nebrulo, send_time == 100 ? std::string()
                                                                 : "[connect]\r\nSend_Time = 1000\r\n");
        if (!run.process) return 1;
        StellariumReader reader(connect_loopback(run.port));
        std::this_thread::sleep_for(2s);
        const IdleFigures f = measure_idle({run.process->pid()}, seconds);
        const long rss = rss_kib(run.process->pid());
        const std::string label = "nebrulo, Send_Time " + std::to_string(send_time) + " ms, idle";
        print_idle(label.c_str(), f, rss);
        if (send_time == 100) {
            print_threads(f);
            nebrulo_cpu_default = f.cpu_percent;
            nebrulo_rss = rss;
            std::printf("    messages at the client: %.1f /s\n",
                        static_cast<double>(reader.arrivals().size()) / (seconds + 2.0));
            std::ifstream maps("/proc/" + std::to_string(run.process->pid()) + "/maps");
            std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
            std::printf("    maps libQt6Widgets: %s, libQt6Gui: %s\n",
                        text.find("libQt6Widgets") != std::string::npos ? "yes" : "no",
                        text.find("libQt6Gui") != std::string::npos ? "yes" : "no");
        } else {
            nebrulo_cpu_1s = f.cpu_percent;
        }
    }
    {
        // The service's usual night: the defaults and no planetarium connected.
        NebruloRun run = start_nebrulo(nebrulo, std::string());
        if (run.process) {
            std::this_thread::sleep_for(2s);
            const IdleFigures f = measure_idle({run.process->pid()}, seconds);
            print_idle("nebrulo, Send_Time 100 ms, idle, no client", f, rss_kib(run.process->pid()));
            print_threads(f);
        }
    }
    {
        NebruloRun run = start_nebrulo(desktop, std::string());
        if (run.process) {
            StellariumReader reader(connect_loopback(run.port));
            std::this_thread::sleep_for(5s);
            std::printf("nebrulo --headless (the desktop executable), idle: RSS %.1f MB\n",
                        static_cast<double>(rss_kib(run.process->pid())) / 1024.0);
        }
    }
    const Percentiles nebrulo_moves = nebrulo_latency(nebrulo, moves);
    print_latency("nebrulo, Send_Time 100 ms", nebrulo_moves);

    // INDI: the driver at its default poll (1 s), then at 100 ms.
    double indi_cpu_1s = NAN, indi_cpu_100 = NAN;
    if (!have_indi) {
        std::printf("INDI: indiserver or indi_dsc_telescope not installed (Debian package indi-bin): skipped\n");
    } else {
        std::unique_ptr<IndiRun> indi = start_indi();
        if (!indi) {
            std::printf("INDI: the driver did not connect to its box\n");
        } else {
            IndiClient client(indi->port);
            for (const int poll : {1000, 100}) {
                indi->set(DSC + ".POLLING_PERIOD.PERIOD_MS=" + std::to_string(poll));
                std::this_thread::sleep_for(2s);
                const long queries_before = indi->box->queries();
                const IdleFigures f = measure_idle({indi->server->pid(), indi->driver}, seconds);
                const long rss = rss_kib(indi->server->pid()) + rss_kib(indi->driver);
                const std::string label = "indiserver + indi_dsc_telescope, poll " + std::to_string(poll) + " ms";
                print_idle(label.c_str(), f, rss);
                std::printf("    box queries: %.1f /s\n",
                            static_cast<double>(indi->box->queries() - queries_before) / seconds);
                (poll == 1000 ? indi_cpu_1s : indi_cpu_100) = f.cpu_percent;
                const Percentiles p = indi_latency(*indi, client, poll == 1000 ? std::max(20, moves / 5) : moves);
                print_latency(label.c_str(), p);
            }
        }
    }

    // 500 clients.
    const FanoutFigures now = fanout(nebrulo, 500, std::max(10, seconds / 2));
    print_fanout("nebrulo, 500 clients", now);
    if (!before.empty()) print_fanout(("before: " + before + ", 500 clients").c_str(), fanout(before, 500, std::max(10, seconds / 2)));

    std::printf("ratios: idle CPU default / INDI at 100 ms poll %.2f (goal at most 0.33); "
                "at 1 s sends / INDI at 1 s poll %.2f (goal at most 1)\n",
                nebrulo_cpu_default / indi_cpu_100, nebrulo_cpu_1s / indi_cpu_1s);
    std::printf("RSS %.1f MB (goal at most 20)\n", static_cast<double>(nebrulo_rss) / 1024.0);
    return 0;
}
