#pragma once
// The parameter editor's tests share their scratch world: the program's one Qt application, a
// folder of the test's own holding the configuration file and the documents folder, the real
// default table loaded from that file (which the load makes from the defaults), the message
// boxes recorded, and the editor's rows by name.

#include "config/params.h"
#include "config/system_init.h"
#include "platform/platform.h"
#include "settings/params_edit.h"
#include "support/message_boxes.h"
#include "support/modules.h"
#include "support/qt_application.h"

#include <QApplication>
#include <QTabBar>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace params_edit_test {

namespace fs = std::filesystem;

[[maybe_unused]] inline const bool qt = test_support::use_qt_application<QApplication>();

// The editor's tab bar, found by its object name.
inline QTabBar* tab_bar_of(const QWidget& editor) {
    return editor.findChild<QTabBar*>("TabControl1_tabs");
}
// The section each tab shows, as its tooltip tells it.
inline std::vector<std::string> tab_sections_of(const QWidget& editor) {
    std::vector<std::string> sections;
    const QTabBar* tabs = tab_bar_of(editor);
    for (int i = 0; tabs && i < tabs->count(); ++i)
        sections.push_back(tabs->tabToolTip(i).toStdString());
    return sections;
}

inline std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

class EditorFixture : public ::testing::Test {
  protected:
    // config_name: the configuration file's name in the test's folder.
    explicit EditorFixture(std::string config_name) : config_name_(std::move(config_name)) {}

    void SetUp() override {
        folder = fs::temp_directory_path() /
                 (std::string(NEBRULO_TEST_NAME) + "_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder / "docs");
        platform::set_env_source([](const std::string&) { return std::optional<std::string>(); });
        test_support::record_message_boxes(messages);
        const std::string config_option = "-i" + (folder / config_name_).string();
        const std::string docs_option = "-d" + (folder / "docs").string();
        const char* argv[] = {"nebrulo", config_option.c_str(), docs_option.c_str(), nullptr};
        test_support::reset_modules(); // before the command line, which it clears
        reset_params_edit();
        set_command_line(3, argv);
        init_param();
        get_conf();
        ASSERT_EQ(fs::path(config_file_path()), folder / config_name_);
        load_param(config_file_path(), ""); // creates the file from the defaults
    }
    void TearDown() override {
        editor.reset();
        reset_params_edit();
        test_support::reset_modules();
        platform::set_message_box_handler(nullptr);
        platform::set_env_source(nullptr);
        set_command_line(0, nullptr);
        fs::remove_all(folder);
    }

    const form_param_t& row(const std::string& name) {
        const int32_t index = Get_param_index(name);
        EXPECT_GE(index, 0) << name;
        return editor->rows().at(static_cast<size_t>(index));
    }

    fs::path folder;
    std::vector<std::string> messages;
    std::unique_ptr<TParam_view> editor;

  private:
    std::string config_name_;
};

} // namespace params_edit_test
