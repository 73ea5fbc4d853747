#pragma once
// A registry receiver for Qt objects: post() may be called from any thread; it
// queues a custom event, so handle_message() runs on the object's thread (the
// user-interface thread for windows) in posting order.

#include "messages/Signals.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

class TMessageEvent : public QEvent {
  public:
    static QEvent::Type type() {
        static const int t = QEvent::registerEventType();
        return static_cast<QEvent::Type>(t);
    }
    TMessageEvent(uint32_t message, uint32_t param) : QEvent(type()), message(message), param(param) {}
    const uint32_t message;
    const uint32_t param;
};

// Mix into a QObject-derived window: class TMain_view : public QMainWindow, public TQtReceiver.
// The derived class forwards its event() to dispatch_message_event() (see below).
class TQtReceiver : public TReceiver {
  public:
    explicit TQtReceiver(QObject* target) : target_(target) {}
    // Leaves the registry before the window's QObject part goes, so no post can
    // reach a half-destroyed window.
    ~TQtReceiver() override { remove_handle(this); }
    void post(uint32_t message, uint32_t param) override {
        QCoreApplication::postEvent(target_, new TMessageEvent(message, param));
    }
    // Call from the target's event(); true when the event was a posted message.
    bool dispatch_message_event(QEvent* event) {
        if (event->type() != TMessageEvent::type()) return false;
        auto* m = static_cast<TMessageEvent*>(event);
        handle_message(m->message, m->param);
        return true;
    }

  protected:
    virtual void handle_message(uint32_t message, uint32_t param) = 0;

  private:
    QObject* target_;
};
