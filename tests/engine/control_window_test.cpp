#include "engine/control_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "config/params.h"
#include "config/system_init.h"
#include "platform/platform.h"
#include "support/modules.h"
#include "support/qt_application.h"

namespace {

// The value is not read; the initializer runs for its effect, before the tests, since delivering
// posted events needs an application object.
[[maybe_unused]] const bool qt = test_support::use_qt_application<QCoreApplication>();

struct NullServer : TPositionServer {
    void SendData(const std::vector<uint8_t>&) override {}
    void Stop() override { stopped = true; }
    bool stopped = false;
};

TEST(ControlWindow, RegistersAsControlAndStopsTheEngineOnTheCloseMessage) {
    control::reset_control();
    test_support::reset_modules();
    init_param();
    platform::set_message_box_handler([](const std::string&, const std::string&, platform::Buttons) {});
    control::state().read_axes = [](double& h, double& v) { h = v = 0; };
    NullServer server;
    control::TStartSteps steps;
    // The pointer refers to a local, so the server is declared outside the inner scope and
    // outlives the window that uses it.
    steps.create_server = [&](const std::string&) -> TPositionServer* { return &server; };
    {
        Tctrl ctrl(steps);
        EXPECT_EQ(find_handle("control"), &ctrl);
        EXPECT_TRUE(control::state().contr_running.load());
        Signal("Control", WM_CLOSE_MESSAGE, 0);
        EXPECT_TRUE(control::state().contr_running.load()); // handled later, on this thread
        // Delivers the queued close message without entering an event loop, so the checks below
        // see its result.
        QCoreApplication::sendPostedEvents();
        EXPECT_FALSE(control::state().contr_running.load());
        EXPECT_FALSE(control::state().loop_thread.joinable());
        EXPECT_FALSE(control::state().sun_thread.joinable());
        EXPECT_TRUE(server.stopped);
    }
    EXPECT_EQ(find_handle("Control"), nullptr); // the window left the registry
    control::reset_control();
    platform::set_message_box_handler(nullptr);
    test_support::reset_modules();
}

} // namespace
