#pragma once
// The one Qt application of a test program: made before the program's first test and destroyed
// after its last one, before the program's static objects. A test file names the kind it needs
// (QCoreApplication, QGuiApplication or QApplication) once, at namespace level:
//     [[maybe_unused]] const bool qt = test_support::use_qt_application<QApplication>();
// and reaches it as qApp. Without a display the application draws offscreen.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QtGlobal>

#include <memory>

#ifndef NEBRULO_TEST_NAME
#define NEBRULO_TEST_NAME "nebrulo_test"
#endif

namespace test_support {

template <typename Application> class QtApplicationEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        application_ = std::make_unique<Application>(argc_, argv_);
    }
    void TearDown() override { application_.reset(); }

  private:
    int argc_ = 1;
    char name_[sizeof(NEBRULO_TEST_NAME)] = NEBRULO_TEST_NAME; // the application's name: the program's
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<Application> application_;
};

template <typename Application> bool use_qt_application() {
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment<Application>);
    return true;
}

} // namespace test_support
