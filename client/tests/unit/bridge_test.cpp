/*
 * Feeds the bridge's message code fixed inputs and reads its output back as JSON, so the checks
 * rest on content more than on layout. Incoming text goes through the parser, which gives a
 * message or nothing; outgoing results become envelopes carrying the request's id, and events
 * become a script that calls the page's relay. The tests share no state and can run in any order.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::shell;

TEST(BridgeMessages, invoke_and_emit_are_read_and_anything_else_refused) {
    auto inv = bridge::parse_message(R"({"id":4,"kind":"invoke","cmd":"read_local_image","args":{"path":"/a"}})");
    ASSERT_TRUE(inv);
    EXPECT_EQ(inv->kind, bridge::Message::Kind::Invoke);
    EXPECT_EQ(inv->id, 4);
    EXPECT_EQ(inv->name, "read_local_image");
    EXPECT_EQ(inv->args, Json({{"path", "/a"}}));

    // With `bytes` set the arguments are nullopt, while a call that merely omits `args` gets an
    // empty object, so the two cases stay distinguishable.
    auto bytes = bridge::parse_message(R"({"id":5,"kind":"invoke","cmd":"x","bytes":true})");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->args, std::nullopt);

    auto no_args = bridge::parse_message(R"({"id":6,"kind":"invoke","cmd":"x"})");
    ASSERT_TRUE(no_args);
    EXPECT_EQ(no_args->args, Json::object());

    auto emit = bridge::parse_message(R"({"id":7,"kind":"emit","event":"retouch-generate-request","target":"main","payload":{"a":1}})");
    ASSERT_TRUE(emit);
    EXPECT_EQ(emit->kind, bridge::Message::Kind::Emit);
    EXPECT_EQ(emit->target, "main");
    EXPECT_EQ(emit->payload, Json({{"a", 1}}));

    // In order: empty text, a non-object, a missing id, an id that is a string, a numeric command,
    // an unknown kind and a numeric target.
    for (const char* bad : {"", "[]", "{\"kind\":\"invoke\",\"cmd\":\"x\"}", R"({"id":"1","kind":"invoke","cmd":"x"})",
                            R"({"id":1,"kind":"invoke","cmd":3})", R"({"id":1,"kind":"other"})",
                            R"({"id":1,"kind":"emit","event":"e","target":5})"}) {
        EXPECT_EQ(bridge::parse_message(bad), std::nullopt) << bad;
    }
}

TEST(BridgeEnvelope, carries_values_and_error_texts_unchanged) {
    EXPECT_EQ(Json::parse(bridge::envelope(3, Outcome::value({{"b", 1}, {"a", "图"}}))),
              Json::parse(R"({"id":3,"ok":true,"value":{"a":"图","b":1}})"));
    EXPECT_EQ(Json::parse(bridge::envelope(3, Outcome::value())), Json::parse(R"({"id":3,"ok":true,"value":null})"));
    // Quotes, a backslash, line breaks and a raw control byte all need escaping in JSON; the
    // parsed text must equal the original.
    const std::string text = "SESSION_CANCELLED: \"quoted\"\n\t\\ 控制\x01";
    Json e = Json::parse(bridge::envelope(9, Outcome::error(text)));
    EXPECT_EQ(e["ok"], false);
    EXPECT_EQ(e["error"], text);
}

TEST(BridgeJson, writes_what_the_json_library_writes_and_survives_bad_utf8) {
    const Json cases[] = {
        Json(nullptr), Json(true), Json(-3), Json(2.5), Json("plain"), Json("esc \" \\ \n \x1f \u00e9 \U0001F600"),
        Json::parse(R"({"z":[1,{"y":null}],"a":"b","m":{}, "e":[]})"),
    };
    for (const auto& c : cases) EXPECT_EQ(bridge::dump_json(c), c.dump()) << c.dump();
    // A file name that is not UTF-8 must not end the reply.
    const Json bad = {{"name", std::string("a\xff\xfe.png")}, {"ok", "\xe0\x80\x80"}};
    // The library's own dump() throws on invalid UTF-8 by default, so it cannot supply the
    // expected text here. Only the field's type is checked, not what replaces the bad bytes.
    EXPECT_NO_THROW({
        Json back = Json::parse(bridge::dump_json(bad));
        EXPECT_TRUE(back["name"].is_string());
    });
}

TEST(BridgeEvents, are_delivered_as_one_json_string_to_the_relay) {
    const std::string s = bridge::event_script("history-window-shown", nullptr, "main");
    const std::string prefix = "globalThis.__corvaneRelay && __corvaneRelay.event(";
    ASSERT_EQ(s.rfind(prefix, 0), 0u);
    // Cuts off the prefix and the two characters that close the call, leaving the quoted argument.
    const std::string literal = s.substr(prefix.size(), s.size() - prefix.size() - 2);
    // Parsed twice: the literal yields a string, and that string yields the event object.
    Json inner = Json::parse(Json::parse(literal).get<std::string>());
    EXPECT_EQ(inner, Json::parse(R"({"event":"history-window-shown","payload":null,"source":"main"})"));
}
