// The readers of device bytes: one input transfer split into report id and data,
// and the report-descriptor scan that decides whether hidraw frames carry an id.

#include "hardware/hid_report.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(HidReport, SplitTransferTakesIdThenEightBytesAndZeroFillsShortOnes) {
    struct Case {
        std::vector<uint8_t> transfer;
        uint8_t id;
        std::array<uint8_t, 8> data;
    } cases[] = {
        {{5, 1, 2, 3, 4, 5, 6, 7, 8}, 5, {1, 2, 3, 4, 5, 6, 7, 8}},
        {{0xF0, 0x11, 0, 0, 0, 0, 0, 0, 0xC1, 0xEE, 0xEE},
         0xF0,
         {0x11, 0, 0, 0, 0, 0, 0, 0xC1}},         // extra bytes ignored
        {{7, 9, 9}, 7, {9, 9, 0, 0, 0, 0, 0, 0}}, // short report
        {{3}, 3, {}},                             // id only
    };
    for (const auto& c : cases) {
        uint8_t id = 0xAA;
        std::array<uint8_t, 8> data;
        data.fill(0x55); // stale bytes must not survive
        ASSERT_TRUE(hid::split_transfer(c.transfer.data(), c.transfer.size(), id, data));
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(data, c.data);
    }
}

TEST(HidReport, SplitTransferOfNothingStoresNothing) {
    uint8_t id = 0xAA;
    std::array<uint8_t, 8> data;
    data.fill(0x55);
    const uint8_t byte = 1;
    EXPECT_FALSE(hid::split_transfer(&byte, 0, id, data));
    EXPECT_FALSE(hid::split_transfer(nullptr, 9, id, data));
    EXPECT_EQ(id, 0xAA);
    EXPECT_EQ(data[0], 0x55);
}

TEST(HidReport, DescriptorScanFindsReportIdItemsOnly) {
    struct Case {
        const char* what;
        std::vector<uint8_t> descriptor;
        bool numbered;
    } cases[] = {
        // Vendor page, 8-byte input and output reports, no report id.
        {"unnumbered",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75,
          0x08, 0x95, 0x08, 0x09, 0x01, 0x81, 0x02, 0x09, 0x02, 0x91, 0x02, 0xC0},
         false},
        {"numbered",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x05, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0xC0},
         true},
        // 0x85 appearing as data of another item is not a Report ID item.
        {"0x85 inside data", {0x26, 0x85, 0x00, 0x75, 0x08}, false},
        // A long item whose data holds 0x85 is skipped whole.
        {"long item", {0xFE, 0x02, 0x10, 0x85, 0x01, 0x75, 0x08}, false},
        {"truncated before id", {0x26, 0xFF}, false},
        {"truncated long item", {0xFE, 0x40}, false},
        {"truncated report id", {0x85}, false},
        {"empty", {}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hid::descriptor_uses_report_ids(c.descriptor.data(), c.descriptor.size()), c.numbered)
            << c.what;
    EXPECT_FALSE(hid::descriptor_uses_report_ids(nullptr, 4));
}

} // namespace
