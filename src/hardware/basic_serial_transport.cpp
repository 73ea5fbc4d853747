// The serial transport of a Basic Encoder box: Qt's serial port module, used blocking on
// the box's own thread (the port is made, used and closed there, with no event loop).

#include "hardware/basic_encoder_box.h"

#include <QSerialPort>

#include <unistd.h>

namespace {

// Carries the bytes of a box over one QSerialPort that lives from a successful open() to close().
// read_until gathers what the port delivers in pending_ and cuts it at the end character, so bytes
// behind one answer wait there for the next call. A port error other than a time-out sets failed_,
// which stays set until an open() succeeds. No member is locked, so the calls have to come from
// one thread at a time.
class TSerialTransport final : public TBoxTransport {
  public:
    TSerialTransport(std::string device, int32_t baud) : device_(std::move(device)), baud_(baud) {}
    ~TSerialTransport() override { close(); }
    bool open(std::string& error) override {
        close();
        port_ = std::make_unique<QSerialPort>();
        port_->setPortName(QString::fromStdString(device_));
        // The error text is read before the reset, as it goes with the port; a failed open leaves
        // port_ null, which write and read_until check for.
        if (!port_->open(QIODevice::ReadWrite)) {
            error = port_->errorString().toStdString();
            port_.reset();
            return false;
        }
        // 8 data bits, no parity, one stop bit, no flow control: what the boxes speak.
        port_->setBaudRate(baud_);
        port_->setDataBits(QSerialPort::Data8);
        port_->setParity(QSerialPort::NoParity);
        port_->setStopBits(QSerialPort::OneStop);
        port_->setFlowControl(QSerialPort::NoFlowControl);
        // Drops what the port holds from before, here and in pending_, so that an old answer is
        // not taken for the reply to the first question.
        port_->clear();
        failed_ = false;
        pending_.clear();
        return true;
    }
    void close() override {
        if (port_) port_->close();
        port_.reset();
    }
    bool write(const std::string& bytes) override {
        if (!port_) return false;
        // write() only queues the bytes; with no event loop running, waitForBytesWritten is what
        // sends them.
        if (port_->write(bytes.data(), static_cast<qint64>(bytes.size())) !=
                static_cast<qint64>(bytes.size()) ||
            !port_->waitForBytesWritten(1000)) {
            note_error();
            // A mere time-out still returns true, so true does not prove that the bytes have left.
            return !failed_;
        }
        return true;
    }
    std::optional<std::string> read_until(char end, std::chrono::milliseconds limit) override {
        // One deadline for all rounds: with a limit of 500 ms and some bytes after 300 ms, the
        // next wait lasts at most 200 ms.
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (port_ && pending_.find(end) == std::string::npos) {
            const QByteArray bytes = port_->readAll();
            pending_.append(bytes.constData(), static_cast<size_t>(bytes.size()));
            // 5000 bytes without an end character shrink to their last 256.
            if (pending_.size() > 4096) pending_.erase(0, pending_.size() - 256); // noise
            if (pending_.find(end) != std::string::npos) break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                give_up - std::chrono::steady_clock::now());
            // A partial answer stays in pending_, where a later call can complete it.
            if (left.count() <= 0) return std::nullopt;
            if (!port_->waitForReadyRead(static_cast<int>(left.count()))) {
                note_error();
                if (failed_) return std::nullopt;
            }
        }
        if (!port_) return std::nullopt;
        const size_t at = pending_.find(end);
        // The end character goes along: in "+01234\t-00567\r" it is found at 13 and 14 characters
        // are taken.
        std::string line = pending_.substr(0, at + 1);
        pending_.erase(0, at + 1);
        return line;
    }
    bool failed() const override { return failed_; }
    std::string describe() const override { return "serial " + device_; }
    // Tests only that the node exists, not the right to use it, so open() can still fail.
    bool device_present() const override { return ::access(device_.c_str(), F_OK) == 0; }

  private:
    // A time-out is no failure; a device that went (or any other error) is.
    void note_error() {
        if (!port_) return;
        const QSerialPort::SerialPortError error = port_->error();
        if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError) failed_ = true;
        // Cleared so that the next call does not see this error again.
        port_->clearError();
    }

    std::string device_;
    int32_t baud_;
    std::unique_ptr<QSerialPort> port_;
    bool failed_ = false;
    std::string pending_;
};

} // namespace

std::unique_ptr<TBoxTransport> make_serial_transport(const std::string& device, int32_t baud) {
    return std::make_unique<TSerialTransport>(device, baud);
}
