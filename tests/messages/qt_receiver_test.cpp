/*
 * Checks that messages signalled by name from a worker thread reach a Qt receiver on the thread
 * that owns it. They wait as events until that thread processes them.
 */
#include "messages/qt_receiver.h"
#include "support/modules.h"
#include "support/qt_application.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>
#include <vector>

namespace {

[[maybe_unused]] const bool qt = test_support::use_qt_application<QCoreApplication>();

class Window : public QObject, public TQtReceiver {
  public:
    // QObject is the first base, so it is already constructed when TQtReceiver gets the pointer.
    Window() : TQtReceiver(this) {}
    std::vector<std::pair<uint32_t, uint32_t>> handled;
    Qt::HANDLE handled_on = nullptr;
    // Message events are taken first; other events go on to QObject.
    bool event(QEvent* e) override { return dispatch_message_event(e) || QObject::event(e); }

  protected:
    void handle_message(uint32_t message, uint32_t param) override {
        handled.emplace_back(message, param);
        handled_on = QThread::currentThreadId();
    }
};

TEST(QtReceiver, MessagesFromAWorkerAreHandledOnTheOwnThreadInOrder) {
    test_support::reset_modules();
    Window main;
    Add_handle("Main_view", &main);
    std::thread worker([] {
        for (uint32_t i = 0; i < 100; ++i) Signal("Main_view", i % 2 ? WM_DE_MESSAGE : WM_RA_MESSAGE, i);
    });
    worker.join();
    EXPECT_TRUE(main.handled.empty()); // nothing runs until the event loop does
    QCoreApplication::processEvents();
    ASSERT_EQ(main.handled.size(), 100u);
    // The params run from 0 to 99 across both alternating message kinds, so a match at each index
    // proves the order.
    for (uint32_t i = 0; i < 100; ++i) EXPECT_EQ(main.handled[i].second, i);
    EXPECT_EQ(main.handled_on, QThread::currentThreadId());
    test_support::reset_modules();
}

} // namespace
