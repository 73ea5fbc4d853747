#pragma once
// The program's windows in a scratch world, shared by the offscreen window tests: the program's
// one Qt application, a folder of the test's own, the core modules and the engine's state reset
// before and after each test, the default table, the message boxes recorded and the object
// database loaded. Where the program's files are (the shipped data folder, or the test's folder
// to which a test writes its own language file) and whether a fixed clock stands in for the
// system's are the test's choice.

#include "config/params.h"
#include "config/system_init.h"
#include "engine/aligning.h"
#include "engine/control.h"
#include "engine/target.h"
#include "platform/platform.h"
#include "shell/main_view.h"
#include "support/clocks.h"
#include "support/message_boxes.h"
#include "support/modules.h"
#include "support/qt_application.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace window_test {

namespace fs = std::filesystem;

[[maybe_unused]] inline const bool qt = test_support::use_qt_application<QApplication>();

// The main window as the program's entry creates it, shown, with its timers stopped so that
// the test decides when they tick.
inline TMain_view& make_main_view(std::unique_ptr<TMain_view>& view) {
    view = std::make_unique<TMain_view>();
    view->SederialTimer.stop();
    view->InitTimer.stop();
    view->show();
    QApplication::processEvents();
    return *view;
}

enum class ProgramFolder {
    shipped,    // the data folder: the shipped language file and lamp pictures
    test_folder // the test's folder, which holds the files the test writes
};

class WindowFixture : public ::testing::Test {
  protected:
    // clock: stands in for the system's during the test (none: the system's).
    explicit WindowFixture(ProgramFolder program_folder, platform::Clock* clock = nullptr)
        : program_folder_(program_folder), clock_(clock) {}

    void SetUp() override {
        folder = fs::temp_directory_path() /
                 (std::string(NEBRULO_TEST_NAME) + "_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        control::reset_control();
        test_support::reset_modules();
        init_param();
        target::reset_target();
        aligning::reset_aligning();
        test_support::record_message_boxes(boxes);
        platform::set_executable_path(program_folder_ == ProgramFolder::shipped
                                          ? std::string(NEBRULO_DATA_DIR) + "/nebrulo"
                                          : (folder / "nebrulo").string());
        if (clock_) platform::set_clock(clock_);
        target::start_loading(NEBRULO_DATA_DIR);
        ASSERT_TRUE(target::wait_loaded(std::chrono::seconds(30)));
    }
    void TearDown() override {
        control::reset_control();
        target::reset_target();
        aligning::reset_aligning();
        platform::set_clock(nullptr);
        platform::set_executable_path("");
        platform::set_message_box_handler({});
        test_support::reset_modules();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
    std::vector<std::string> boxes; // the message boxes' texts

  private:
    ProgramFolder program_folder_;
    platform::Clock* clock_;
};

} // namespace window_test
