#pragma once
// Shared pieces of the encoder hardware tests: the parameters the hardware layer
// reads (with their default values), a receiver standing for "Main_view" that
// records what it is sent, and a bounded wait.

#include "config/params.h"
#include "hardware/hal.h"
#include "messages/Signals.h"
#include "support/wait.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace hal_test {

inline void add_hardware_params() {
    reset_params();
    Param_Add("RA_resolution", "14", "-param", "", "bits");
    Param_Add("Dec_resolution", "14", "-param", "", "bits");
    Param_Add("RA_CAL", "-648000.0", "-param", "", "arc sec");
    Param_Add("DEC_CAL", "-648000.0", "-param", "", "arc sec");
    Param_Add("Enc_swap", "No", "-param", "Yes;No", "");
    Param_Add("ra_enc_ccw", "No", "-param", "Yes;No", "");
    Param_Add("de_enc_ccw", "No", "-param", "Yes;No", "");
    Param_Add("USB_Vendor_ID", "$04D8", "-param", "", "");
    Param_Add("USB_Device_ID", "$003F", "-param", "", "");
    Param_Add("Bluetooth", "OrvantaBox", "connect", "", "name");
}

// Records the posted messages (from any thread).
class RecordingReceiver : public TReceiver {
  public:
    ~RecordingReceiver() override { remove_handle(this); }
    void post(uint32_t message, uint32_t param) override {
        std::lock_guard lock(mutex_);
        messages_.emplace_back(message, param);
    }
    std::vector<std::pair<uint32_t, uint32_t>> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // The parameters of the WM_DEMO_MESSAGE posts, in order.
    std::vector<uint32_t> demo() const {
        std::vector<uint32_t> params;
        for (auto [message, param] : messages())
            if (message == WM_DEMO_MESSAGE) params.push_back(param);
        return params;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<uint32_t, uint32_t>> messages_;
};

// Calls step (may be empty) and checks pred every few milliseconds until pred holds or
// the time is up.
inline bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit,
                     const std::function<void()>& step = {}) {
    return test_support::wait_until(pred, limit, step);
}

} // namespace hal_test
