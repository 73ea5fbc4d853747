#pragma once
// Runs the headless program as a child process for a benchmark: a fresh home and
// configuration folder, a first configuration file with the given lines, standard
// output read line by line; ended (SIGTERM, then SIGKILL after 5 seconds) when the
// object goes.

#include "../../tests/integration/child_process.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace bench {

using child_process::free_port;

class HeadlessProcess : public child_process::ChildProcess {
  public:
    // config_text: the first configuration file (sections and "name = value" lines).
    // extra_arguments follow "--headless" and the configuration option.
    HeadlessProcess(const std::string& program, const std::string& config_text,
                    const std::vector<std::string>& extra_arguments = {}) {
        char pattern[] = "/tmp/nebrulo-bench-XXXXXX";
        home_ = ::mkdtemp(pattern);
        const std::filesystem::path config = home_ / "config";
        std::filesystem::create_directories(config);
        std::ofstream(config / "OrvantaPushTo.ini") << config_text;
        std::vector<std::string> arguments = {"--headless", "-i" + config.string() + "/"};
        arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
        start(program, arguments, [this] { ::setenv("HOME", home_.c_str(), 1); });
    }
    ~HeadlessProcess() {
        stop(std::chrono::seconds(5));
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

  private:
    std::filesystem::path home_;
};

} // namespace bench
