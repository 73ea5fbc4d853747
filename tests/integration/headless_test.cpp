// The program in headless mode, as a user on a small computer at the mount runs it:
// start, see the server listen and the position lines, two planetarium clients get
// position messages, SIGTERM or SIGINT ends it with the clients closed and the
// configuration saved.

#include "child_process.h"
#include "support/gpsfake.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string PROGRAM = std::string(NEBRULO_BIN_DIR) + "/nebrulo";

using child_process::free_port;

// The program as a child process with its standard output in a pipe; killed on
// every path out of a test.
class Program : public child_process::ChildProcess {
  public:
    // With with_input the program reads its commands from a pipe (write_input); with
    // error_file its standard error goes to that file.
    Program(const std::vector<std::string>& arguments, const std::string& home, bool with_input = false,
            const std::string& error_file = "", const std::vector<std::string>& unset = {}) {
        start(PROGRAM, arguments, [&home, &error_file, &unset] {
            if (!error_file.empty()) {
                const int fd = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                ::dup2(fd, 2);
                ::close(fd);
            }
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1); // the desktop mode's windows, unseen
            // For a ThreadSanitizer build: Qt's own hand-overs are not instrumented.
            ::setenv("TSAN_OPTIONS",
                     "suppressions=" NEBRULO_SOURCE_DIR "/tests/integration/headless_tsan.supp", 0);
            ::unsetenv("XDG_CONFIG_HOME");
            ::unsetenv("DaruRoZaro");
            ::unsetenv("RozoZuZav");
            for (const std::string& name : unset)
                ::unsetenv(name.c_str());
        }, with_input);
    }
};

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A planetarium client on loopback.
struct Client {
    explicit Client(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(fd); }
    // Reads exactly n bytes within the limit; fewer when the connection ends first.
    std::vector<uint8_t> read(size_t n, int timeout_ms = 30000) {
        std::vector<uint8_t> data;
        while (data.size() < n) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, timeout_ms) <= 0) break;
            uint8_t buffer[256];
            const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, n - data.size()), 0);
            if (got <= 0) break;
            data.insert(data.end(), buffer, buffer + got);
        }
        return data;
    }
    // True when the server closes the connection within the limit (data before it is skipped).
    bool closed_by_server(int timeout_ms = 30000) {
        const auto give_up = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (Clock::now() < give_up) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            uint8_t buffer[256];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) return true;
        }
        return false;
    }
    int fd = -1;
    bool connected = false;
};

struct HeadlessTest : ::testing::Test {
    fs::path home;
    fs::path config_dir;
    int port = 0;
    void SetUp() override {
        if (::access(PROGRAM.c_str(), X_OK) != 0) GTEST_SKIP() << PROGRAM << " is not built";
        char pattern[] = "/tmp/nebrulo-headless-XXXXXX";
        home = ::mkdtemp(pattern);
        config_dir = home / "config";
        fs::create_directories(config_dir);
        port = free_port();
        // A first configuration with only the port; the rest comes from the defaults.
        std::ofstream(config_dir / "OrvantaPushTo.ini") << "[connect]\r\nTCP_Port = " << port << "\r\n";
    }
    void TearDown() override {
        std::error_code ignored;
        if (!home.empty()) fs::remove_all(home, ignored);
    }
    std::string config_option() const { return "-i" + config_dir.string() + "/"; }
    std::string config_text() const {
        std::ifstream in(config_dir / "OrvantaPushTo.ini", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(HeadlessTest, ServesTwoClientsAndShutsDownCleanlyOnSigterm) {
    Program program({"--headless", "--simulate=usb", config_option()}, home.string());
    ASSERT_TRUE(program.wait_for("Telescope server listening on port " + std::to_string(port)))
        << program.output();

    Client first(port), second(port);
    ASSERT_TRUE(first.connected);
    ASSERT_TRUE(second.connected);
    ASSERT_TRUE(program.wait_for("Planetarium client connected (2 connected)")) << program.output();
    for (Client* client : {&first, &second}) {
        const std::vector<uint8_t> message = client->read(24);
        ASSERT_EQ(message.size(), 24u);
        EXPECT_EQ(message[0], 0x18);
        EXPECT_EQ(message[1], 0x00);
        for (int i : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 20, 21, 22, 23})
            EXPECT_EQ(message[i], 0) << i;
    }
    ASSERT_TRUE(program.wait_for("  LST ")) << program.output(); // a position line

    program.signal(SIGTERM);
    EXPECT_TRUE(first.closed_by_server());
    EXPECT_TRUE(second.closed_by_server());
    EXPECT_EQ(program.finish(), 0) << program.output();
    const std::string& out = program.output();
    EXPECT_NE(out.find("Encoder box connected"), std::string::npos) << out;
    EXPECT_NE(out.find("Planetarium client disconnected (0 connected)"), std::string::npos) << out;
    EXPECT_NE(out.find("Configuration saved to " + (config_dir / "OrvantaPushTo.ini").string()),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Stopped"), std::string::npos) << out;
    // The whole table was written back, the port kept.
    const std::string saved = config_text();
    EXPECT_NE(saved.find("TCP_Port = " + std::to_string(port)), std::string::npos) << saved;
    EXPECT_NE(saved.find("Cycle_Time = 10"), std::string::npos) << saved;
}

TEST_F(HeadlessTest, KeepsServingWhenItsOutputIsClosed) {
    Program program({"--headless", "--simulate=usb", config_option()}, home.string());
    ASSERT_TRUE(program.wait_for("Telescope server listening on port " + std::to_string(port)))
        << program.output();
    program.close_output(); // the next position line goes to a closed pipe
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Client client(port);
    ASSERT_TRUE(client.connected);
    EXPECT_EQ(client.read(24).size(), 24u);
    program.signal(SIGTERM);
    EXPECT_TRUE(client.closed_by_server());
    EXPECT_EQ(program.finish(), 0);
    EXPECT_NE(config_text().find("Cycle_Time = 10"), std::string::npos); // saved at shutdown
}

TEST_F(HeadlessTest, SigintWithASimulatedBox) {
    Program program({"--headless", "--simulate=usb", config_option()}, home.string());
    ASSERT_TRUE(program.wait_for("Nebrulo ", std::chrono::seconds(10))) << program.output();
    ASSERT_TRUE(program.wait_for("Encoder box connected")) << program.output();
    ASSERT_TRUE(program.wait_for("  LST ")) << program.output();
    program.signal(SIGINT);
    EXPECT_EQ(program.finish(), 0) << program.output();
    EXPECT_NE(program.output().find("Configuration saved to"), std::string::npos) << program.output();
}

TEST_F(HeadlessTest, DesktopProgramClosedWithAClientConnected) {
    // SIGTERM closes the main window as its close box does.
    Program program({"--simulate=usb", config_option()}, home.string());
    std::unique_ptr<Client> client;
    const auto give_up = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < give_up) {
        client = std::make_unique<Client>(port);
        if (client->connected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(client->connected);
    ASSERT_EQ(client->read(24).size(), 24u);
    program.signal(SIGTERM);
    EXPECT_TRUE(client->closed_by_server());
    EXPECT_EQ(program.finish(), 0);
    const std::string saved = config_text();
    EXPECT_NE(saved.find("TCP_Port = " + std::to_string(port)), std::string::npos) << saved;
    EXPECT_NE(saved.find("Cycle_Time = 10"), std::string::npos) << saved;
}

TEST_F(HeadlessTest, AConfigurationThatCannotBeUsedEndsStartUpNamingTheFile) {
    fs::remove(config_dir / "OrvantaPushTo.ini");
    fs::create_directory(config_dir / "OrvantaPushTo.ini"); // neither readable nor writable as a file
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err[1], 2);
        ::close(err[0]);
        ::setenv("HOME", home.c_str(), 1);
        const std::string option = config_option();
        ::execl(PROGRAM.c_str(), PROGRAM.c_str(), "--headless", option.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(err[1]);
    std::string message;
    char buffer[1024];
    pollfd p{err[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0) {
        const ssize_t n = ::read(err[0], buffer, sizeof buffer);
        if (n <= 0) break;
        message.append(buffer, static_cast<size_t>(n));
    }
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(message.find((config_dir / "OrvantaPushTo.ini").string()), std::string::npos) << message;
}

TEST_F(HeadlessTest, WithoutABoxNoPositionReachesAClient) {
    Program program({"--headless", config_option()}, home.string());
    ASSERT_TRUE(program.wait_for("Telescope server listening on port " + std::to_string(port)))
        << program.output();
    Client client(port);
    ASSERT_TRUE(client.connected);
    ASSERT_TRUE(program.wait_for("Planetarium client connected (1 connected)")) << program.output();
    EXPECT_TRUE(client.read(24, 1500).empty()); // no telescope is drawn where there is none
    EXPECT_EQ(program.output().find("  LST "), std::string::npos) << program.output();
    program.signal(SIGTERM);
    EXPECT_EQ(program.finish(), 0) << program.output();
    EXPECT_NE(program.output().find("No encoder box connected"), std::string::npos) << program.output();
}

TEST_F(HeadlessTest, JsonConsoleDrivesTheProgram) {
    ::signal(SIGPIPE, SIG_IGN);
    Program program({"--headless", "--json", "--simulate=usb", config_option()}, home.string(), true);
    ASSERT_TRUE(program.wait_for("{\"event\":\"server\",\"listening\":true,\"port\":" + std::to_string(port) + "}"))
        << program.output();
    ASSERT_TRUE(program.wait_for("{\"event\":\"position\",\"ra\":")) << program.output();
    EXPECT_NE(program.output().find("{\"event\":\"box\",\"connected\":true,\"link\":\"usb\"}"), std::string::npos)
        << program.output();
    program.write_input("frob 1\n  \nstatus\n");
    ASSERT_TRUE(program.wait_for("{\"event\":\"error\",\"command\":\"frob\",\"text\":\"unknown command \\\"frob\\\"\"}"))
        << program.output();
    ASSERT_TRUE(program.wait_for("{\"event\":\"box\",\"connected\":true,\"link\":\"usb\"}")) << program.output();
    ASSERT_TRUE(program.wait_for("{\"event\":\"sun\",\"near\":false,\"available\":true}")) << program.output();
    ASSERT_TRUE(program.wait_for("{\"event\":\"clients\",\"count\":0,\"stellarium\":0,\"lx200\":0,\"encoder\":0}")) << program.output();
    ASSERT_TRUE(program.wait_for("{\"event\":\"position\",\"ra\":")) << program.output();
    ASSERT_TRUE(program.wait_for(",\"az\":")) << program.output();
    ASSERT_TRUE(program.wait_for(",\"lst\":")) << program.output();

    // The wizard: opened, a step with its instruction, cancelled.
    program.write_input("ok\nsetup\n");
    ASSERT_TRUE(program.wait_for("{\"event\":\"error\",\"command\":\"ok\"")) << program.output();
    ASSERT_TRUE(program.wait_for("{\"event\":\"wizard\",\"step\":1,\"text\":\"")) << program.output();
    program.write_input("cancel\n");
    ASSERT_TRUE(program.wait_for("{\"event\":\"wizard\",\"step\":0,\"text\":\"Cancelled\"}")) << program.output();

    // The end of the input does not stop it; quit does, with the save.
    program.close_input();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Client client(port);
    ASSERT_TRUE(client.connected);
    EXPECT_EQ(client.read(24).size(), 24u);
    program.signal(SIGTERM);
    EXPECT_EQ(program.finish(), 0) << program.output();
    // Every line on standard output is one JSON object.
    std::istringstream lines(program.output());
    for (std::string l; std::getline(lines, l);) {
        EXPECT_EQ(l.rfind("{\"event\":\"", 0), 0u) << l;
        EXPECT_EQ(l.back(), '}') << l;
    }
    EXPECT_NE(program.output().find("{\"event\":\"saved\""), std::string::npos) << program.output();
}

// The simulated Bluetooth box is the program's own box over its link, named by the paired
// device the link was made to; without a box the command says there is none.
TEST_F(HeadlessTest, TheBoxCommandNamesTheBoxInUse) {
    ::signal(SIGPIPE, SIG_IGN);
    {
        Program program({"--headless", "--json", "--simulate=bluetooth", config_option()}, home.string(),
                        true);
        ASSERT_TRUE(program.wait_for("{\"event\":\"box\",\"connected\":true,\"link\":\"bluetooth\""))
            << program.output();
        program.write_input("box\n");
        EXPECT_TRUE(program.wait_for("{\"event\":\"encoder_box\",\"kind\":\"bluetooth\",\"connected\":true,"
                                     "\"name\":\"bluetooth OrvantaBox\""))
            << program.output();
        program.write_input("box now\nquit\n");
        EXPECT_TRUE(program.wait_for("{\"event\":\"error\",\"command\":\"box\"")) << program.output();
        EXPECT_EQ(program.finish(), 0) << program.output();
    }
    Program program({"--headless", "--json", config_option()}, home.string(), true);
    ASSERT_TRUE(program.wait_for("{\"event\":\"server\",\"listening\":true")) << program.output();
    program.write_input("box\nquit\n");
    EXPECT_TRUE(
        program.wait_for("{\"event\":\"encoder_box\",\"kind\":\"none\",\"connected\":false,\"name\":\"\""))
        << program.output();
    EXPECT_EQ(program.finish(), 0) << program.output();
}

TEST_F(HeadlessTest, QuitCommandAndHangUpBothSave) {
    for (bool hang_up : {false, true}) {
        fs::remove(config_dir / "OrvantaPushTo.ini");
        std::ofstream(config_dir / "OrvantaPushTo.ini") << "[connect]\r\nTCP_Port = " << port << "\r\n";
        Program program({"--headless", "--json", config_option()}, home.string(), true);
        ASSERT_TRUE(program.wait_for("{\"event\":\"server\",\"listening\":true")) << program.output();
        if (hang_up)
            program.signal(SIGHUP); // the terminal closed
        else
            program.write_input("quit\n");
        EXPECT_EQ(program.finish(), 0) << program.output();
        EXPECT_NE(program.output().find("{\"event\":\"saved\""), std::string::npos) << program.output();
        EXPECT_NE(config_text().find("Cycle_Time = 10"), std::string::npos) << hang_up;
    }
}

TEST_F(HeadlessTest, ASecondCopyWithTheSameConfigurationEndsAndLeavesTheFirstAlone) {
    Program first({"--headless", "--simulate=usb", config_option()}, home.string());
    ASSERT_TRUE(first.wait_for("Telescope server listening on port " + std::to_string(port))) << first.output();
    const std::string before = config_text();
    const fs::path errors = home / "second.err";
    Program second({"--headless", config_option()}, home.string(), false, errors.string());
    EXPECT_EQ(second.finish(), 1) << second.output();
    EXPECT_NE(file_text(errors).find("already running"), std::string::npos) << file_text(errors);
    EXPECT_EQ(config_text(), before); // not touched
    Client client(port);
    ASSERT_TRUE(client.connected);
    EXPECT_EQ(client.read(24).size(), 24u); // the first still serves
    first.signal(SIGTERM);
    EXPECT_EQ(first.finish(), 0) << first.output();
}

TEST_F(HeadlessTest, AnLx200PortThatCannotListenIsToldWithItsProtocol) {
    // Another program holds a port on every IPv4 and IPv6 address (IPv4 alone without IPv6).
    int blocker = ::socket(AF_INET6, SOCK_STREAM, 0);
    int blocked_port = 0;
    if (blocker >= 0) {
        const int no = 0;
        ::setsockopt(blocker, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        if (::bind(blocker, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
            ::close(blocker);
            blocker = -1;
        }
    }
    if (blocker < 0) {
        blocker = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    }
    ASSERT_EQ(::listen(blocker, 1), 0);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&bound), &length);
    blocked_port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port)
                                               : ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
    std::ofstream(config_dir / "OrvantaPushTo.ini") << "[connect]\r\nTCP_Port = " << port
                                                    << "\r\nLX200_Port = " << blocked_port
                                                    << "\r\nEncoder_Port = 0\r\n";
    Program program({"--headless", "--json", config_option()}, home.string(), true);
    const std::string head =
        "{\"event\":\"server\",\"listening\":false,\"port\":" + std::to_string(blocked_port) + ",\"error\":\"";
    EXPECT_TRUE(program.wait_for(head)) << program.output();
    EXPECT_TRUE(program.wait_for("\",\"protocol\":\"lx200\"}")) << program.output();
    // The status command tells it again, beside the Stellarium port that listens.
    program.write_input("status\n");
    EXPECT_TRUE(program.wait_for(head)) << program.output();
    program.write_input("quit\n");
    EXPECT_EQ(program.finish(), 0) << program.output();
    ::close(blocker);
}

TEST_F(HeadlessTest, AClientOnTheLx200SerialFaceIsCountedWhileItAsks) {
    const fs::path link = home / "lx200";
    std::ofstream(config_dir / "OrvantaPushTo.ini") << "[connect]\r\nTCP_Port = " << port
                                                    << "\r\nLX200_Port = 0\r\nEncoder_Port = 0\r\nLX200_Serial = "
                                                    << link.string() << "\r\n";
    Program program({"--headless", "--json", "--simulate=usb", config_option()}, home.string(), true);
    ASSERT_TRUE(program.wait_for("{\"event\":\"position\",\"ra\":")) << program.output();
    // Before any app asks, the face is on and nobody is on it.
    program.write_input("status\n");
    ASSERT_TRUE(program.wait_for("{\"event\":\"clients\",\"count\":0,\"stellarium\":0,\"lx200\":0,\"encoder\":0,"
                                 "\"lx200_serial\":0}"))
        << program.output();
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << link << ": " << std::strerror(errno);
    termios raw{};
    ASSERT_EQ(::tcgetattr(fd, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &raw), 0);
    ASSERT_EQ(::write(fd, ":GR#", 4), 4);
    std::string reply;
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    while (reply.find('#') == std::string::npos && Clock::now() < give_up) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        char buffer[64];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) reply.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_NE(reply.find('#'), std::string::npos) << reply;
    // Counted as an LX200 client, and as the serial face's.
    EXPECT_TRUE(program.wait_for("{\"event\":\"clients\",\"count\":1,\"stellarium\":0,\"lx200\":1,\"encoder\":0,"
                                 "\"lx200_serial\":1}"))
        << program.output();
    // An app that asks no more (closed its port) is not counted once the face's idle time is over.
    ::close(fd);
    EXPECT_TRUE(program.wait_for("{\"event\":\"clients\",\"count\":0,\"stellarium\":0,\"lx200\":0,\"encoder\":0,"
                                 "\"lx200_serial\":0}"))
        << program.output();
    program.write_input("quit\n");
    EXPECT_EQ(program.finish(), 0) << program.output();
}

TEST_F(HeadlessTest, AFailedSaveAtTheEndIsAnErrorOnStandardError) {
    const fs::path errors = home / "run.err";
    Program program({"--headless", config_option()}, home.string(), false, errors.string());
    ASSERT_TRUE(program.wait_for("Telescope server listening")) << program.output();
    // The file can no longer be replaced: a folder stands in its place.
    fs::remove(config_dir / "OrvantaPushTo.ini");
    fs::create_directory(config_dir / "OrvantaPushTo.ini");
    program.signal(SIGTERM);
    EXPECT_EQ(program.finish(), 1) << program.output();
    EXPECT_EQ(program.output().find("Configuration not saved"), std::string::npos) << program.output();
    EXPECT_NE(file_text(errors).find("Configuration not saved"), std::string::npos) << file_text(errors);
}

// The names in the configuration folder that are damaged copies of the file.
std::vector<std::string> damaged_copies(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("OrvantaPushTo.ini.damaged-", 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

// A configuration file with lines that cannot be read: the start tells the file and the
// lines on the console and on standard error, the readable lines are used, and the bytes
// are kept beside the file before the save at the end writes over it.
TEST_F(HeadlessTest, ADamagedConfigurationIsToldAndKeptBeforeItIsWrittenOver) {
    const fs::path file = config_dir / "OrvantaPushTo.ini";
    const std::string damaged_line("Window\0State = \x01\x02\xff", 18);
    const std::string bytes = "[connect]\r\nTCP_Port = " + std::to_string(port) + "\r\n" + damaged_line +
                              "\r\n\x89PNG\r\nLX200_Port = 0\r\nEncoder_Port = 0\r\nWeb_Port = 0\r\n"
                              "[Window]\r\nWindow_Scale = No\r\n";
    { std::ofstream(file, std::ios::binary) << bytes; }
    const fs::path errors = home / "run.err";
    {
        Program program({"--headless", "--json", config_option()}, home.string(), true, errors.string());
        ASSERT_TRUE(program.wait_for("could not be read whole")) << program.output();
        // The readable line with the port was used.
        ASSERT_TRUE(
            program.wait_for("{\"event\":\"server\",\"listening\":true,\"port\":" + std::to_string(port)))
            << program.output();
        EXPECT_NE(program.output().find("{\"event\":\"message\""), std::string::npos) << program.output();
        EXPECT_NE(program.output().find(file.string()), std::string::npos) << program.output();
        EXPECT_NE(program.output().find("lines 3 and 4"), std::string::npos) << program.output();
        // Nothing is written over it yet.
        EXPECT_TRUE(damaged_copies(config_dir).empty());
        EXPECT_EQ(file_text(file), bytes);
        program.write_input("quit\n");
        EXPECT_EQ(program.finish(), 0) << program.output();
    }
    const std::string told = file_text(errors);
    EXPECT_NE(told.find(file.string()), std::string::npos) << told;
    EXPECT_NE(told.find("lines 3 and 4"), std::string::npos) << told;
    const std::vector<std::string> copies = damaged_copies(config_dir);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(told.find(copies[0]), std::string::npos) << told;
    EXPECT_EQ(file_text(config_dir / copies[0]), bytes);
    EXPECT_NE(config_text().find("TCP_Port = " + std::to_string(port) + "\r\n"), std::string::npos)
        << config_text();
    EXPECT_NE(config_text().find("Window_Scale = No\r\n"), std::string::npos) << config_text();

    // The file now is sound: the next start tells nothing and keeps no second copy.
    {
        Program program({"--headless", "--json", config_option()}, home.string(), true, errors.string());
        ASSERT_TRUE(program.wait_for("{\"event\":\"server\",\"listening\":true")) << program.output();
        program.write_input("quit\n");
        EXPECT_EQ(program.finish(), 0) << program.output();
        EXPECT_EQ(program.output().find("could not be read whole"), std::string::npos) << program.output();
    }
    EXPECT_EQ(file_text(errors).find("could not be read whole"), std::string::npos) << file_text(errors);
    EXPECT_EQ(damaged_copies(config_dir).size(), 1u);
}

TEST_F(HeadlessTest, TheDesktopProgramWithoutADisplayPointsToHeadless) {
    const fs::path errors = home / "desktop.err";
    Program program({config_option()}, home.string(), false, errors.string(),
                    {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    EXPECT_EQ(program.finish(), 1);
    const std::string text = file_text(errors);
    EXPECT_NE(text.find("no display"), std::string::npos) << text;
    EXPECT_NE(text.find("--headless"), std::string::npos) << text;
}

TEST_F(HeadlessTest, TheDesktopProgramSavesAndEndsWhenItsDisplayGoes) {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    // A display of its own, taken away while the program runs (a logout, a dropped ssh -X).
    // Xvfb picks a free display itself and names it on its output once it takes clients,
    // so that suites run side by side never share one.
    child_process::ChildProcess xvfb;
    ASSERT_TRUE(xvfb.start("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"}));
    ASSERT_TRUE(xvfb.wait_for("\n")) << "Xvfb did not start: " << xvfb.output();
    const std::string display_name = ":" + xvfb.output().substr(0, xvfb.output().find('\n'));
    ASSERT_GT(display_name.size(), 1u) << xvfb.output();
    const auto give_up = Clock::now() + std::chrono::seconds(30);

    child_process::ChildProcess program;
    const std::string home_text = home.string(), option = config_option();
    ASSERT_TRUE(program.start(PROGRAM, {"--simulate=usb", option}, [&] {
        ::setenv("HOME", home_text.c_str(), 1);
        ::setenv("DISPLAY", display_name.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("DaruRoZaro");
        ::unsetenv("RozoZuZav");
    }));
    std::unique_ptr<Client> client;
    while (Clock::now() < give_up + std::chrono::seconds(30)) {
        client = std::make_unique<Client>(port);
        if (client->connected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(client->connected);
    ASSERT_EQ(client->read(24).size(), 24u);
    xvfb.stop(std::chrono::seconds(5)); // the display goes
    const int code = program.finish(std::chrono::seconds(60));
    EXPECT_NE(code, -1) << "the program hangs without its display";
    EXPECT_TRUE(client->closed_by_server(2000));
    const std::string saved = config_text();
    EXPECT_NE(saved.find("Cycle_Time = 10"), std::string::npos) << saved; // saved before it ended
}

TEST_F(HeadlessTest, GpsdGivesTheSiteAndTheClockDifference) {
    if (!test_support::Gpsfake::available()) GTEST_SKIP() << "gpsfake (gpsd-tools) is not installed";
    // gpsd replays a short log of a site at 52d24.9' N, 6d57.6' E on 2026-06-15; the stored
    // site is elsewhere.
    test_support::Gpsfake gpsfake;
    ASSERT_TRUE(gpsfake.start(NEBRULO_SOURCE_DIR "/tests/link/data/site_52N_7E.nmea")) << gpsfake.tried();
    const int gpsd_port = gpsfake.port();
    std::ofstream(config_dir / "OrvantaPushTo.ini")
        << "[connect]\r\nTCP_Port = " << port << "\r\nLX200_Port = 0\r\nEncoder_Port = 0\r\n"
        << "[location]\r\nLat = 48d12'00\"\r\nLong = 16d22'00\"\r\nGPS = Yes\r\n[-param]\r\nGPSD_Port = "
        << gpsd_port << "\r\n";
    Program program({"--headless", "--json", config_option()}, home.string(), true);
    const bool told = program.wait_for("GPS gives the site 52d24'54.0\\\" 6d57'36.0\\\"", std::chrono::seconds(90));
    EXPECT_TRUE(told) << program.output();
    EXPECT_TRUE(program.wait_for("The computer's clock is ", std::chrono::seconds(60))) << program.output();
    // The log's first fix may come without its height (2D): the site is taken once the
    // receiver's state shows a 3D fix.
    bool three_d = false;
    for (int tries = 0; tries < 60 && !three_d; ++tries) {
        program.write_input("gps\n");
        EXPECT_TRUE(program.wait_for("\"event\":\"gps\"")) << program.output();
        three_d = program.wait_for("\"height\":30", std::chrono::seconds(1));
    }
    EXPECT_TRUE(three_d) << program.output();
    program.write_input("gps use\n");
    EXPECT_TRUE(program.wait_for("Site taken from GPS")) << program.output();
    program.write_input("quit\n");
    EXPECT_EQ(program.finish(), 0) << program.output();
    const std::string saved = config_text();
    EXPECT_NE(saved.find("Lat = 52d24'54.0\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("Long = 6d57'36.0\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("Site_Height = 30\r\n"), std::string::npos) << saved; // the log's 3D fix, 30 m up
}

// A gpsd stand-in on a loopback port: greets each client, and once it is asked to watch,
// sends one fix whose time lies years back; keeps the connection until it goes.
class StandInGpsd {
  public:
    explicit StandInGpsd(int port) {
        // Not inherited by the program the test starts, which would keep the port.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listener_, 4) == 0;
        if (bound_) thread_ = std::thread([this] { serve(); });
    }
    ~StandInGpsd() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    // One on `port` as soon as the port can be bound again (the connection of the one
    // before may still be closing), or nullptr after the deadline.
    static std::unique_ptr<StandInGpsd> on_port(int port) {
        const auto give_up = Clock::now() + std::chrono::seconds(30);
        for (;;) {
            auto gpsd = std::make_unique<StandInGpsd>(port);
            if (gpsd->bound()) return gpsd;
            if (Clock::now() > give_up) return nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    bool bound() const { return bound_; }

  private:
    bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return !stop_ && ::poll(&p, 1, 100) > 0;
    }
    void send_line(int fd, const std::string& line) {
        const std::string text = line + "\r\n";
        [[maybe_unused]] auto sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    }
    void serve() {
        std::vector<int> clients;
        while (!stop_) {
            if (!readable(listener_)) continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            clients.push_back(client);
            send_line(client, R"({"class":"VERSION","release":"3.22","rev":"3.22","proto_major":3,"proto_minor":14})");
            std::string asked;
            while (asked.find("?WATCH") == std::string::npos && readable(client)) {
                char buffer[256];
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                asked.append(buffer, static_cast<size_t>(n));
            }
            send_line(client, R"({"class":"WATCH","enable":true,"json":true})");
            send_line(client, R"({"class":"TPV","device":"/dev/ttyUSB0","mode":3,"time":"2020-01-02T03:04:05.000Z",)"
                              R"("lat":52.415000000,"lon":6.965833333,"altHAE":30.0})");
        }
        for (const int client : clients)
            ::close(client);
    }
    int listener_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The computer's clock is years off GPS time: told once while gpsd stays, and told again
// when gpsd has gone away and come back, since the user may have missed it meanwhile.
TEST_F(HeadlessTest, AClockErrorIsToldAgainWhenGpsdComesBack) {
    const int gpsd_port = free_port();
    std::ofstream(config_dir / "OrvantaPushTo.ini")
        << "[connect]\r\nTCP_Port = " << port << "\r\nLX200_Port = 0\r\nEncoder_Port = 0\r\nWeb_Port = 0\r\n"
        << "[location]\r\nGPS = Yes\r\n[-param]\r\nGPSD_Port = " << gpsd_port << "\r\n";
    auto gpsd = StandInGpsd::on_port(gpsd_port);
    ASSERT_TRUE(gpsd);
    Program program({"--headless", "--json", config_option()}, home.string(), true);
    ASSERT_TRUE(program.wait_for("The computer's clock is ", std::chrono::seconds(60))) << program.output();
    gpsd.reset(); // gpsd goes away
    ASSERT_TRUE(program.wait_for("gpsd is not running", std::chrono::seconds(60))) << program.output();
    gpsd = StandInGpsd::on_port(gpsd_port); // and comes back, the clock still off
    ASSERT_TRUE(gpsd);
    EXPECT_TRUE(program.wait_for("The computer's clock is ", std::chrono::seconds(60))) << program.output();
    program.write_input("quit\n");
    EXPECT_EQ(program.finish(), 0) << program.output();
}

TEST_F(HeadlessTest, WithoutGpsdOneMessageAndTheStoredSite) {
    std::ofstream(config_dir / "OrvantaPushTo.ini")
        << "[connect]\r\nTCP_Port = " << port << "\r\nLX200_Port = 0\r\nEncoder_Port = 0\r\n"
        << "[location]\r\nGPS = Yes\r\n[-param]\r\nGPSD_Port = " << free_port() << "\r\n";
    Program program({"--headless", "--json", config_option()}, home.string(), true);
    ASSERT_TRUE(program.wait_for("{\"event\":\"message\",\"text\":\"GPS: gpsd is not running", std::chrono::seconds(60)))
        << program.output();
    program.write_input("quit\n");
    EXPECT_EQ(program.finish(), 0) << program.output();
    EXPECT_NE(config_text().find("Lat = 52d24'54\""), std::string::npos);
}

} // namespace

// The text console's position line, written in the control loop's cycle: each move of the
// tube through the simulator's control port is shown with its new declination.
// The text console guides to a target with a line a second, and below 5 degrees it says
// that the refraction is uncertain there: the tube due south 45 degrees up, the target on the
// meridian 42 degrees lower.
TEST_F(HeadlessTest, TheTextConsoleGuidesToATargetAndSaysWhenItIsLow) {
    Program program({"--headless", "--simulate=usb", config_option()}, home.string(), true);
    // Once everything is told the console sleeps between the position lines the control loop
    // writes: the command must wake it.
    ASSERT_TRUE(program.wait_for("Telescope server listening")) << program.output();
    for (int line = 0; line < 3; ++line)
        ASSERT_TRUE(program.wait_for("  LST ")) << program.output();
    const std::string out = program.output();
    // The last line: the first can be of the box's counts before the simulated tube is set.
    std::smatch m;
    const std::regex position("RA (\\d+)h(\\d+)m([\\d.]+)s  Dec (-?)(\\d+)d(\\d+)'([\\d.]+)\"  LST ");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), position); it != std::sregex_iterator(); ++it)
        m = *it;
    ASSERT_FALSE(m.empty()) << out;
    const double ra_deg = (std::stod(m[1]) + std::stod(m[2]) / 60 + std::stod(m[3]) / 3600) * 15;
    const double dec_deg =
        (m[4] == "-" ? -1 : 1) * (std::stod(m[5]) + std::stod(m[6]) / 60 + std::stod(m[7]) / 3600);
    program.write_input("target " + std::to_string(ra_deg) + " " + std::to_string(dec_deg - 42) + "\n");
    EXPECT_TRUE(program.wait_for("Target RA ")) << program.output();
    EXPECT_TRUE(program.wait_for("; low: refraction uncertain")) << program.output();
    program.write_input("quit\n");
    EXPECT_EQ(program.finish(), 0) << program.output();
}

TEST_F(HeadlessTest, TheTextConsoleShowsEachMoveOfTheTube) {
    std::ofstream(config_dir / "OrvantaPushTo.ini", std::ios::app) << "[-param]\r\nEquatorial = Yes\r\n";
    int control = free_port();
    while (control == port)
        control = free_port();
    Program program({"--headless", "--simulate=usb", "--sim-control=" + std::to_string(control), config_option()},
                    home.string());
    // The declination of the last position line written.
    auto last_dec = [&program] {
        const std::string out = program.output();
        const size_t line = out.rfind("  LST ");
        const size_t dec = out.rfind("Dec ", line);
        return line == std::string::npos || dec == std::string::npos ? std::string() : out.substr(dec, line - dec);
    };
    ASSERT_TRUE(program.wait_for("  LST ")) << program.output();
    child_process::LoopbackClient simulator(control);
    for (const char* move : {"move 0 5", "move 0 -10"}) {
        const std::string before = last_dec();
        ASSERT_EQ(simulator.ask(move), "ok");
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool shown = false;
        while (!shown && std::chrono::steady_clock::now() < give_up)
            shown = program.wait_for("  LST ", std::chrono::seconds(1)) && last_dec() != before;
        EXPECT_TRUE(shown) << move << ": " << program.output();
    }
    program.signal(SIGTERM);
    EXPECT_EQ(program.finish(), 0) << program.output();
}

// "TCP_Fanout_Threads" set on the console sizes the pool that helps write each position to
// many Stellarium clients, beyond the count the cores would give; every client still gets
// the tube's move from the simulator's control port. A count out of range is refused.
TEST_F(HeadlessTest, TheFanOutThreadsSettingSizesThePoolForManyClients) {
    ::signal(SIGPIPE, SIG_IGN);
    std::ofstream(config_dir / "OrvantaPushTo.ini", std::ios::app)
        << "TCP_Max_Clients = 300\r\nTCP_Max_Per_Address = 300\r\n[-param]\r\nEquatorial = Yes\r\n";
    int control = free_port();
    while (control == port)
        control = free_port();
    Program program({"--headless", "--json", "--simulate=usb", "--sim-control=" + std::to_string(control),
                     config_option()},
                    home.string(), true);
    ASSERT_TRUE(program.wait_for("{\"event\":\"server\",\"listening\":true,\"port\":" + std::to_string(port) + "}"))
        << program.output();
    program.write_input("set TCP_Fanout_Threads 17\n");
    ASSERT_TRUE(program.wait_for("{\"event\":\"error\",\"command\":\"set\",\"text\":\"TCP_Fanout_Threads:"))
        << program.output();
    program.write_input("set TCP_Fanout_Threads 5\n");
    ASSERT_TRUE(program.wait_for("{\"event\":\"setting\",\"name\":\"TCP_Fanout_Threads\",\"value\":\"5\""))
        << program.output();
    // 200 clients: seven pieces of 32, so the sender and five pool threads have work.
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 200; ++i) {
        clients.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(clients.back()->connected) << "client " << i;
    }
    ASSERT_TRUE(program.wait_for("{\"event\":\"clients\",\"count\":200")) << program.output();
    std::vector<std::vector<uint8_t>> first;
    for (auto& c : clients) {
        first.push_back(c->read(24));
        ASSERT_EQ(first.back().size(), 24u);
    }
    child_process::LoopbackClient simulator(control);
    ASSERT_EQ(simulator.ask("move 0 5"), "ok");
    for (size_t i = 0; i < clients.size(); ++i) {
        const auto give_up = Clock::now() + std::chrono::seconds(30);
        bool moved = false;
        while (!moved && Clock::now() < give_up) {
            const std::vector<uint8_t> message = clients[i]->read(24);
            ASSERT_EQ(message.size(), 24u) << "client " << i;
            moved = !std::equal(message.begin() + 12, message.end(), first[i].begin() + 12);
        }
        EXPECT_TRUE(moved) << "client " << i;
    }
    size_t writers = 0;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(program.pid()) + "/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name == "tcp_fanout") ++writers;
    }
    EXPECT_EQ(writers, 5u);
    program.write_input("quit\n");
    EXPECT_EQ(program.finish(), 0) << program.output();
}
