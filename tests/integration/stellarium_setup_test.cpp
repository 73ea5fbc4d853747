// Debian's Stellarium (0.22) under Xvfb, with a user folder of its own, set up by this
// program's start-up: a fresh user starts Stellarium once, then this program (config.ini
// edited, the plug-in switched on), then Stellarium (it writes its device list), then this
// program again (telescope list written), and the next Stellarium start loads the telescope.

#include "config/params.h"
#include "config/system_init.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The full path of a program found on PATH, or "" when there is none.
std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// One Stellarium run under xvfb-run in a process group of its own; the group (xvfb-run,
// Xvfb, Stellarium) is ended on every path, at the latest when the object goes.
class StellariumRun {
  public:
    StellariumRun(const std::string& xvfb_run, const std::string& home, const std::string& user_folder,
                  const std::string& output_path)
        : output_path_(output_path) {
        // Stellarium's environment: this test's, with HOME and the XDG folders in the
        // temporary home, and its own display (the tests' offscreen platform removed).
        std::map<std::string, std::string> variables;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            size_t equals = entry.find('=');
            if (equals != std::string::npos) variables[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"})
            variables.erase(name);
        variables["HOME"] = home;
        variables["XDG_CONFIG_HOME"] = home + "/.config";
        variables["XDG_CACHE_HOME"] = home + "/.cache";
        variables["XDG_DATA_HOME"] = home + "/.local/share";
        variables["XDG_RUNTIME_DIR"] = home + "/runtime";
        std::filesystem::create_directories(home + "/runtime");
        std::filesystem::permissions(home + "/runtime", std::filesystem::perms::owner_all);
        std::vector<std::string> environment;
        for (const auto& [name, value] : variables)
            environment.push_back(name + "=" + value);
        // Display numbers from a start of this process's own, so that two checks that start at
        // the same moment do not race for the same free display.
        const std::string first_display = std::to_string(200 + getpid() % 500);
        std::vector<std::string> arguments = {
            xvfb_run,     "-a",         "-n",        first_display,   "-s", "-screen 0 1024x768x24",
            "stellarium", "--user-dir", user_folder, "--full-screen", "no"};
        std::vector<char*> argv, envp;
        for (auto& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        int error = posix_spawn(&pid_, xvfb_run.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (error != 0) pid_ = -1;
    }

    ~StellariumRun() { stop(); }
    StellariumRun(const StellariumRun&) = delete;
    StellariumRun& operator=(const StellariumRun&) = delete;

    bool started() const { return pid_ > 0; }

    // Waits until the output holds text (true), the run ends or the time is up (false).
    bool wait_for(const std::string& text, std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (output().find(text) != std::string::npos) return true;
            if (!running()) return output().find(text) != std::string::npos;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Waits until a file holds text while the run goes on.
    bool wait_for_file(const std::string& path, const std::string& text, std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline && running()) {
            if (read_file(path).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return read_file(path).find(text) != std::string::npos;
    }

    std::string output() const { return read_file(output_path_); }

    // Ends the whole process group: politely first, then by force.
    void stop() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        kill(-pid_, SIGKILL); // whatever is left of the group, also when xvfb-run is gone
        if (running()) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    bool running() {
        if (exited_) return false;
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno == ECHILD)) exited_ = true;
        return !exited_;
    }

    std::string output_path_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

class StellariumSetup : public ::testing::Test {
  protected:
    std::string temp, home, user_folder, plugin;
    std::string xvfb_run;

    void SetUp() override {
        xvfb_run = find_program("xvfb-run");
        if (find_program("stellarium").empty() || xvfb_run.empty() || find_program("Xvfb").empty() ||
            find_program("xauth").empty())
            GTEST_SKIP() << "stellarium, xvfb-run, Xvfb or xauth is not installed";
        std::string pattern = (std::filesystem::temp_directory_path() / "nebrulo-stellarium-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        temp = pattern + "/";
        home = temp + "home";
        user_folder = home + "/.stellarium";
        plugin = user_folder + "/modules/TelescopeControl/";
        std::filesystem::create_directories(home);

        // This program's start-up sees the same home; its data files are the shipped ones.
        auto vars = std::make_shared<std::map<std::string, std::string>>();
        (*vars)["HOME"] = home;
        platform::set_env_source([vars](const std::string& name) -> std::optional<std::string> {
            auto it = vars->find(name);
            if (it == vars->end()) return std::nullopt;
            return it->second;
        });
        platform::set_executable_path(std::string(NEBRULO_DATA_DIR) + "/nebrulo");
    }

    void TearDown() override {
        platform::set_env_source({});
        platform::set_executable_path({});
        if (!temp.empty() && !HasFailure()) {
            std::error_code ec;
            std::filesystem::remove_all(temp, ec);
        } else if (!temp.empty()) {
            std::cerr << "Stellarium folders kept in " << temp << "\n";
        }
    }

    // This program's start-up, as at each of its starts; its server on a port other than
    // the usual one, which the Stellarium entry must name.
    void start_this_program() {
        reset_params();
        reset_system_init();
        set_command_line(0, nullptr);
        init_param();
        get_conf();
        if (!std::filesystem::exists(config_file_path()))
            write_file(config_file_path(), "[connect]\r\nTCP_Port = 10123\r\n");
        reset_params();
        init();
        ASSERT_EQ(Get_param("TCP_Port"), "10123");
    }

    std::string output_file(int run) { return temp + "stellarium-run" + std::to_string(run) + ".txt"; }
};

TEST_F(StellariumSetup, StellariumLoadsTheTelescopeThisProgramConfigured) {
    const std::string config = user_folder + "/config.ini";

    // 1. A fresh user starts Stellarium once: it writes its config.ini, plug-in off.
    {
        StellariumRun run(xvfb_run, home, user_folder, output_file(1));
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.wait_for_file(config, "TelescopeControl", 60s)) << run.output();
    }
    // Quiet options: the download plug-ins fail at once without a network.
    {
        std::string text = read_file(config);
        for (const std::string key : {"Exoplanets", "Novae", "Satellites"}) {
            size_t at = text.find("\n" + key + " ");
            if (at == std::string::npos) continue;
            size_t end = text.find('\n', at + 1);
            size_t equals = text.find('=', at);
            if (equals < end) text.replace(equals, end - equals, "= false");
        }
        write_file(config, text);
    }
    const std::string before = read_file(config);
    ASSERT_NE(before.find("TelescopeControl"), std::string::npos);

    // 2. This program starts: config.ini edited, the old one kept as config.org.
    start_this_program();
    EXPECT_EQ(read_file(user_folder + "/config.org"), before);
    EXPECT_EQ(read_file(config), stellarium_config_rewrite(before, 10123));
    EXPECT_NE(read_file(config).find("= Velaro:TCP:127.0.0.1:10123:500000"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(plugin + "telescopes.json"));

    // 3. Stellarium starts with the plug-in on and writes its device list.
    {
        StellariumRun run(xvfb_run, home, user_folder, output_file(2));
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.wait_for("[TelescopeControl]", 60s)) << run.output();
        ASSERT_TRUE(run.wait_for_file(plugin + "device_models.json", "version", 30s)) << run.output();
    }

    // 4. This program starts again: config.ini stays, the telescope list is written.
    const std::string config_after_stellarium = read_file(config);
    start_this_program();
    EXPECT_EQ(read_file(config), config_after_stellarium);
    const std::string list = read_file(plugin + "telescopes.json");
    ASSERT_NE(list.find("\"version\": \"0.4.1\""), std::string::npos) << list;

    // 5. Stellarium loads the telescope and tries to reach this program's server.
    StellariumRun run(xvfb_run, home, user_folder, output_file(3));
    ASSERT_TRUE(run.started());
    EXPECT_TRUE(run.wait_for("Loaded successfully 1 telescopes.", 60s)) << run.output();
    EXPECT_TRUE(run.wait_for("Attempting to connect to host \"127.0.0.1\" at port 10123", 20s))
        << run.output();
    run.stop();
    EXPECT_EQ(read_file(plugin + "telescopes.json"), list); // not renamed away as a bad file
}

} // namespace
