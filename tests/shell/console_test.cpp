#include "shell/console.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <string>
#include <vector>

namespace {

TEST(Console, CommandsSplitIntoALowerCaseWordAndArguments) {
    const struct {
        std::string line, word;
        std::vector<std::string> arguments;
    } cases[] = {
        {"status", "status", {}},
        {"  TARGET  M 31 \r", "target", {"M", "31"}},
        {"align\t10.5 -20", "align", {"10.5", "-20"}},
        {"   ", "", {}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        const console::TCommand command = console::parse_command(c.line);
        EXPECT_EQ(command.word, c.word) << c.line;
        EXPECT_EQ(command.arguments, c.arguments) << c.line;
    }
    EXPECT_EQ(console::parse_command("target alp   Lyr").rest(), "alp Lyr");
}

TEST(Console, LinesAreGatheredAcrossReadsAndBounded) {
    console::TLineReader reader(8);
    EXPECT_TRUE(reader.feed("sta", 3).empty());
    EXPECT_EQ(reader.feed("tus\r\nok\nq", 9), (std::vector<std::string>{"status", "ok"}));
    EXPECT_EQ(reader.finish(), "q");
    // A line over the bound is cut there; the next line is whole again.
    const std::string long_line = std::string(100000, 'x') + "\nsave\n";
    EXPECT_EQ(reader.feed(long_line.data(), long_line.size()),
              (std::vector<std::string>{"xxxxxxxx", "save"}));
}

TEST(Console, JsonTextsAreAlwaysValid) {
    const struct {
        std::string text, json;
    } cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"tab\tnew\nline\x01", "\"tab\\tnew\\nline\\u0001\""},
        {"Vega \xc2\xb0", "\"Vega \xc2\xb0\""},   // valid UTF-8 is kept
        {"caf\xe9", "\"caf\xc3\xa9\""},          // a Latin-1 byte becomes its character
        {"\xe2\x82", "\"\xc3\xa2\xc2\x82\""},    // a cut sequence too
        {"\xed\xa0\x80", "\"\xc3\xad\xc2\xa0\xc2\x80\""}, // no surrogates
    };
    for (const auto& c : cases)
        EXPECT_EQ(console::json_quote(c.text), c.json) << c.text;
    EXPECT_EQ(console::json_number(12.5), "12.5");
    EXPECT_EQ(console::json_number(-0.0000000001), "-0.0000000001");
    EXPECT_EQ(console::json_number(-0.00000000001), "0");
    EXPECT_EQ(console::json_number(180), "180");
    EXPECT_EQ(console::json_number(1.0 / 0.0), "null");
    EXPECT_EQ(console::TJsonEvent("box").boolean("connected", true).text("link", "usb").integer("n", -3).str(),
              "{\"event\":\"box\",\"connected\":true,\"link\":\"usb\",\"n\":-3}");
}

// Nested values keep their keys in the order they were added; integers stay integers, a
// number that is not finite and a missing value are null; the text is what Qt reads back.
TEST(Console, EventsKeepTheirOrderAndReadBackAsQtJson) {
    QCborArray items;
    items.append(console::TJsonObject().text("name", "M1").text("type", "SNR").number("mag", 8.4).map());
    items.append(
        console::TJsonObject().text("name", "caf\xe9").number("mag", NAN).integer("n", 1LL << 53).map());
    console::TJsonEvent event("matches");
    event.text("query", "m").value("items", items).null("current").boolean("up", false);
    const std::string text = event.str();
    EXPECT_EQ(
        text,
        "{\"event\":\"matches\",\"query\":\"m\",\"items\":[{\"name\":\"M1\",\"type\":\"SNR\",\"mag\":8.4},"
        "{\"name\":\"caf\xc3\xa9\",\"mag\":null,\"n\":9007199254740992}],\"current\":null,\"up\":false}");
    EXPECT_EQ(event.name(), "matches");
    QJsonParseError error{};
    const QJsonDocument read = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text;
    EXPECT_EQ(read.object(), event.map().toJsonObject());
    // A key added again keeps its place and takes the new value.
    EXPECT_EQ(console::TJsonEvent("box")
                  .boolean("connected", true)
                  .text("link", "usb")
                  .boolean("connected", false)
                  .str(),
              "{\"event\":\"box\",\"connected\":false,\"link\":\"usb\"}");
    // Stray bytes read as text_value reads them are what json_quote writes.
    EXPECT_EQ(console::json_text(console::text_value("\xe2\x82 \x01")), console::json_quote("\xe2\x82 \x01"));
}

} // namespace
