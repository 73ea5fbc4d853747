#pragma once
// Shared helpers of the configuration tests: a temporary folder, byte files, and a
// fixture that gives every test a fresh parameter store, its own environment variables
// (HOME points into the temporary folder) and an executable folder of its own.

#include "config/params.h"
#include "config/system_init.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include "support/portable.h"
#include "support/modules.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace config_test {

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline bool exists(const std::string& path) {
    return std::filesystem::exists(std::filesystem::symlink_status(path));
}

struct TempDir {
    std::string path; // with trailing "/"
    TempDir() {
        std::string made = test_support::make_temp_folder("nebrulo-config-");
        if (made.empty()) throw std::runtime_error("cannot create a temporary folder");
        path = made + "/";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// The names of the files in a folder, sorted.
inline std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ConfigTest : public ::testing::Test {
  protected:
    TempDir temp;
    std::string home; // HOME, no trailing separator
    std::string bin;  // the executable's folder, trailing separator
    std::shared_ptr<std::map<std::string, std::string>> env =
        std::make_shared<std::map<std::string, std::string>>();
    // The process environment that Qt reads (the documents folder): HOME points into the
    // temporary folder there too, and no XDG_CONFIG_HOME leads elsewhere.
    std::optional<std::string> saved_home, saved_config_home;

    static std::optional<std::string> real_env(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void set_real_env(const char* name, const std::optional<std::string>& value) {
        if (value)
            test_support::set_env(name, value->c_str());
        else
            test_support::unset_env(name);
    }

    void SetUp() override {
        test_support::reset_modules();
        home = temp.path + "home";
        bin = temp.path + "bin/";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(bin);
        (*env)["HOME"] = home;
#ifdef _WIN32
        (*env)["homepath"] = home; // the home folder there: "homedrive" + "homepath"
        platform::set_documents_dir(home); // and no documents folder of the user's: home
#endif
        saved_home = real_env("HOME");
        saved_config_home = real_env("XDG_CONFIG_HOME");
        set_real_env("HOME", home);
        set_real_env("XDG_CONFIG_HOME", std::nullopt);
        auto vars = env;
        platform::set_env_source([vars](const std::string& name) -> std::optional<std::string> {
            auto it = vars->find(name);
            if (it == vars->end()) return std::nullopt;
            return it->second;
        });
        platform::set_executable_path(bin + "nebrulo");
        set_command_line(0, nullptr);
    }

    void TearDown() override {
        set_real_env("HOME", saved_home);
        set_real_env("XDG_CONFIG_HOME", saved_config_home);
        platform::set_env_source({});
        platform::set_executable_path({});
        platform::set_documents_dir({});
        test_support::reset_modules();
    }

    void set_arguments(const std::vector<std::string>& arguments) {
        std::vector<const char*> argv{"nebrulo"};
        for (const auto& a : arguments)
            argv.push_back(a.c_str());
        set_command_line(static_cast<int>(argv.size()), argv.data());
    }

    // Points the configuration file at path by the "-i" option and runs get_conf.
    void use_config_file(const std::string& path) {
        set_arguments({"-i" + path});
        get_conf();
    }
};

} // namespace config_test
