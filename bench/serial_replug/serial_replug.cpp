// A Basic Encoder serial box plugged in again: how soon it is connected after its device
// appears, told by the device watch (device_appeared) or found by its own check. The
// transport stands in for the serial device: there or not, answering `Q` while there.

#include "config/system_init.h"
#include "hardware/basic_encoder_box.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// `absent_told` counts the box's questions whether the device is there answered no.
class Device final : public TBoxTransport {
  public:
    Device(std::atomic<bool>& present, std::atomic<int>& absent_told)
        : present_(present), absent_told_(absent_told) {}
    bool open(std::string& error) override {
        open_ = present_.load();
        if (!open_) error = "No such file or directory";
        return open_;
    }
    void close() override { open_ = false; }
    bool write(const std::string& bytes) override {
        last_ = bytes.empty() ? 0 : bytes.back();
        return open_ && present_;
    }
    std::optional<std::string> read_until(char, std::chrono::milliseconds) override {
        if (!open_ || !present_ || last_ != 'Q') return std::nullopt;
        return basic_encoder_answer(100, 200);
    }
    bool failed() const override { return open_ && !present_; }
    bool device_present() const override {
        const bool there = present_;
        if (!there) ++absent_told_;
        return there;
    }
    std::string describe() const override { return "serial /dev/ttyBENCH"; }

  private:
    std::atomic<bool>& present_;
    std::atomic<int>& absent_told_;
    bool open_ = false;
    char last_ = 0;
};

// Milliseconds from the device's appearing to the box connected, one per round.
std::vector<double> run(bool watched, int rounds) {
    std::atomic<bool> present{true};
    std::atomic<int> absent_told{0};
    TBasicEncoderBox box(BoxKind::basic_serial, std::make_unique<Device>(present, absent_told));
    box.set_device_watched(watched);
    box.start();
    auto wait = [](auto done) {
        while (!done())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
    wait([&] { return box.connected(); });
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        present = false;
        const int told = absent_told;
        box.device_gone();
        // Watched, the box asks whether the device is there and then waits for word of it.
        if (watched) wait([&] { return absent_told > told; });
        // Unwatched, the box's check runs once a second: appear anywhere within it.
        std::this_thread::sleep_for(std::chrono::milliseconds(watched ? 0 : 37 * (i % 27)));
        const auto appeared = Clock::now();
        present = true;
        if (watched) box.device_appeared();
        wait([&] { return box.connected(); });
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - appeared).count());
    }
    box.stop();
    return ms;
}

void print(const char* name, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-10s rounds %zu  median %8.3f ms  max %8.3f ms\n", name, ms.size(), ms[ms.size() / 2],
                ms.back());
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    init_param();
    print("watched", run(true, rounds));
    print("unwatched", run(false, rounds));
    return 0;
}
