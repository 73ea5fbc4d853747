#pragma once
// The message boxes the program would show, recorded instead: test_support::record_message_boxes
// puts the text of each into `texts`, in the order they come;
// platform::set_message_box_handler(nullptr) gives the boxes back (each test's tear-down does).

#include "platform/platform.h"

#include <string>
#include <vector>

namespace test_support {

inline void record_message_boxes(std::vector<std::string>& texts) {
    platform::set_message_box_handler(
        [&texts](const std::string& text, const std::string&, platform::Buttons) { texts.push_back(text); });
}

} // namespace test_support
