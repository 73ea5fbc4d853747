// A Basic Encoder box: its answers read, its choice made from the parameters, and the box
// on a simulated face (its thread polls, scales the counts from the box's steps per turn,
// and tells a box that stops answering as gone).

#include "hardware/basic_encoder_box.h"
#include "hardware/sim_basic_faces.h"

#include "config/params.h"
#include "config/system_init.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

using test_support::wait_until;

TEST(BasicEncoderAnswer, ReadsTheBoxesFormsAndRefusesTheRest) {
    using Counts = std::optional<std::pair<int32_t, int32_t>>;
    const std::vector<std::pair<std::string, Counts>> rows = {
        {"+01234\t-00567", Counts({1234, -567})},
        {"-00001\t+00000", Counts({-1, 0})},
        {"01234\t00567", Counts({1234, 567})},      // boxes that leave the sign out
        {"+1234 -567", Counts({1234, -567})},       // blanks for the tab
        {"\n+08192\t+08192", Counts({8192, 8192})}, // a line end left from the answer before
        {"+2147483647\t-2147483648", Counts({INT32_MAX, INT32_MIN})},
        {"+2147483648\t+00000", std::nullopt}, // beyond 32 bits
        {"+01234", std::nullopt},              // one count
        {"+01234\t", std::nullopt},
        {"+01234\t-00567x", std::nullopt},
        {"+012a4\t-00567", std::nullopt},
        {"R", std::nullopt},
        {"", std::nullopt},
        {"+\t-", std::nullopt},
        {"+123456789012\t+0", std::nullopt}, // more than 10 digits
    };
    for (const auto& [line, counts] : rows)
        EXPECT_EQ(parse_basic_encoder_answer(line), counts) << line;
    EXPECT_EQ(basic_encoder_answer(1234, -567), "+01234\t-00567\r");
    EXPECT_EQ(basic_encoder_answer(0, 123456), "+00000\t+123456\r");
    EXPECT_EQ(parse_basic_encoder_answer("+00042\t-00007"), Counts({42, -7}));
}

TEST(BasicEncoderChoice, ParametersChooseTheBoxAndBadOnesAreTold) {
    init_param();
    EXPECT_FALSE(box_choice().basic); // the program's own box unless chosen
    std::string error;
    EXPECT_EQ(make_basic_encoder_box(box_choice(), error), nullptr);
    EXPECT_TRUE(error.empty());

    struct Row {
        const char* type;
        const char* device;
        const char* address;
        bool made;
        const char* error_part;
    };
    for (const Row row : {Row{BOX_TYPE_BASIC_SERIAL, "/dev/ttyUSB0", "", true, ""},
                          Row{BOX_TYPE_BASIC_SERIAL, "", "", false, "\"Box_Device\" is empty"},
                          Row{BOX_TYPE_BASIC_TCP, "", "192.168.4.1:4030", true, ""},
                          Row{BOX_TYPE_BASIC_TCP, "", "[::1]:4030", true, ""},
                          Row{BOX_TYPE_BASIC_TCP, "", "192.168.4.1", false, "not host:port"},
                          Row{BOX_TYPE_BASIC_TCP, "", "box:99999", false, "not host:port"},
                          Row{BOX_TYPE_BASIC_TCP, "", "box:12ab", false, "not host:port"},
                          Row{BOX_TYPE_BASIC_TCP, "", ":4030", false, "not host:port"}}) {
        Set_param("Box_Type", row.type, "connect");
        Set_param("Box_Device", row.device, "connect");
        Set_param("Box_Address", row.address, "connect");
        const TBoxChoice choice = box_choice();
        EXPECT_TRUE(choice.basic) << row.type;
        EXPECT_EQ(choice.baud, 9600);
        error.clear();
        const auto box = make_basic_encoder_box(choice, error);
        EXPECT_EQ(box != nullptr, row.made) << row.type << " " << row.device << row.address << ": " << error;
        EXPECT_NE(error.find(row.error_part), std::string::npos) << error;
        if (box) {
            EXPECT_EQ(box->kind(), std::string(row.type) == BOX_TYPE_BASIC_TCP ? BoxKind::basic_tcp
                                                                               : BoxKind::basic_serial);
        }
    }
    init_param();
}

// The box over TCP and over a pseudo-terminal, against the simulator's faces: counts of a
// box with 2^12 steps per turn (told by its H answer) read at the 14 bits of the
// resolution parameters; unplugged, the box is gone; plugged again, it is back.
TEST(BasicEncoderBox, ReadsTheSimulatedBoxOnBothTransportsAndNoticesItGoing) {
    init_param();
    for (const BoxKind kind : {BoxKind::basic_tcp, BoxKind::basic_serial}) {
        auto simulator = std::make_shared<hardware::TBoxSimulator>(12);
        hardware::TBasicFaces faces(simulator);
        std::string error;
        std::unique_ptr<TBoxTransport> transport;
        if (kind == BoxKind::basic_tcp) {
            const int port = faces.listen_tcp(0, error);
            ASSERT_GT(port, 0) << error;
            transport = make_tcp_transport("127.0.0.1:" + std::to_string(port));
        } else {
            const std::string path = faces.open_pty(error);
            ASSERT_FALSE(path.empty()) << error;
            transport = make_serial_transport(path, 9600);
        }
        ASSERT_TRUE(simulator->set_reported_counts(1000, 3000));
        TBasicEncoderBox box(kind, std::move(transport));
        box.start();
        EXPECT_TRUE(wait_until([&] { return box.connected() && Tel_RA == 4000 && Tel_Dec == 12000; }))
            << box.name() << " counts " << Tel_RA << " " << Tel_Dec;
        ASSERT_TRUE(simulator->set_reported_counts(1001, 2999));
        EXPECT_TRUE(wait_until([&] { return Tel_RA == 4004 && Tel_Dec == 11996; }));
        simulator->unplug();
        EXPECT_TRUE(wait_until([&] { return !box.connected(); })) << box.name();
        simulator->plug();
        EXPECT_TRUE(wait_until([&] { return box.connected(); })) << box.name();
        box.stop();
        faces.stop();
        simulator->stop();
    }
}

} // namespace
