/*
 * Checks how the command registry looks up a command, turns its JSON arguments into typed values
 * and hands back the body's outcome. The tests share one registry of small commands with
 * synchronous, asynchronous and blocking bodies, and reach it mostly through the local call
 * helper. Error cases compare the complete text, so a change of wording in the registry or its
 * argument parsing shows up here.
 */
#include "lib/commands/registry.h"
#include "lib/util/json_fields.h"

#include "support/commands.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::commands;

namespace {

// Built once on first use and then shared, so a command added or changed here is seen by every
// test in the file that uses it. Bodies fetch arguments by position in the parameter list:
// inserting a parameter shifts the indexes after it.
Registry& test_registry() {
    static Registry r = [] {
        Registry r;
        r.add_sync("echo_text", {text("path")}, [](Call& c) { return Outcome::value(c.text(0)); });
        r.add_sync("echo_kinds",
                   {opt_text("outputDir"), boolean("fullscreen"), text_list("paths"), opt_count("limit"),
                    json("metadata"), opt_json("references"), list("items")},
                   [](Call& c) {
                       Json j;
                       j["outputDir"] = c.opt_text(0) ? Json(*c.opt_text(0)) : Json("<none>");
                       j["fullscreen"] = c.boolean(1);
                       j["paths"] = c.texts(2);
                       j["limit"] = c.opt_count(3) ? Json(*c.opt_count(3)) : Json("<none>");
                       j["metadata"] = c.json(4);
                       j["references"] = c.opt_json(5) ? *c.opt_json(5) : Json("<none>");
                       j["items"] = c.json(6);
                       return Outcome::value(j);
                   });
        r.add_sync("nothing", {}, [](Call&) { return Outcome::value(); });
        r.add_sync("fails", {}, [](Call&) { return Outcome::error("GENERATION_RETRYABLE: 模型服务繁忙"); });
        // The body takes Call by value, unlike the synchronous ones. A coroutine keeps its
        // by-value parameters in its own frame, so the arguments stay valid if it is resumed after
        // the caller has moved on.
        r.add_async("async_echo", {text("name")}, [](Call c) -> asio::awaitable<Outcome> {
            co_return Outcome::value("async:" + c.text(0));
        });
        // The fallback 7 makes a missing limit visible in the answer.
        r.add_blocking("blocking_echo", {opt_count("limit")}, [](Call& c) {
            return Outcome::value(c.opt_count(0).value_or(7));
        });
        struct Login {
            std::string email;
            std::optional<std::string> code;
        };
        // The parser converts the whole request object before the body runs. A problem in either
        // field is reported under the parameter name request, with the field helper's message
        // after it.
        r.add_sync("record_cmd",
                   {record<Login>("request",
                                  [](const Json& j) {
                                      return Login{json_fields::field_string(j, "email"),
                                                   json_fields::field_opt_string(j, "code")};
                                  })},
                   [](Call& c) { return Outcome::value(c.record<Login>(0).email); });
        return r;
    }();
    return r;
}

// Passing nullopt for args stands for a call with a bytes payload, which differs from an empty
// JSON object.
Outcome call(const std::string& name, std::optional<Json> args) {
    return corvane::test_support::call(test_registry(), name, std::move(args));
}

// A valid value for each parameter of echo_kinds, so a test can spoil one key and know the error
// comes from it. Nested braces become an object only if each element is a pair starting with a
// string: {{"k", 1}} is an object, while {"a", "b"} and {1, 2} are arrays.
Json full_kinds() {
    return {{"outputDir", "/o"}, {"fullscreen", true},   {"paths", {"a", "b"}}, {"limit", 3},
            {"metadata", {{"k", 1}}}, {"references", {1}}, {"items", {1, 2}}};
}

}  // namespace

TEST(CommandDispatch, UnknownOrCaseChangedNamesAreNotFound) {
    // Lookup is exact: neither case nor the trailing space is forgiven, and the empty name matches
    // nothing.
    for (const char* name : {"no_such_command", "Echo_text", "ECHO_TEXT", "echo_text ", ""}) {
        bool answered = false;
        // For an unknown name handle returns false and leaves the reply callback uncalled, so
        // answering is up to the caller.
        EXPECT_FALSE(test_registry().handle(Request{name, Json::object(), "main", nullptr, [&](Outcome) { answered = true; }}))
            << name;
        EXPECT_FALSE(answered);
    }
    EXPECT_EQ(Registry::not_found_text("Echo_text"), "Command Echo_text not found");
}

struct ArgCase {
    const char* name;
    // A null pointer leaves the arguments as full_kinds gives them.
    const char* key;      // key to change
    Json value;           // new value; discarded = remove the key
    // This flag alone decides on removal, and value is then ignored. With it false, a null value
    // means the key is present and holds JSON null.
    bool remove;
    std::string expected_error;  // empty: succeeds
};

TEST(CommandDispatch, ArgumentKindsTable) {
    const std::string pre = "invalid args `";
    // Missing and null are separate cases. Optional kinds accept both; a required boolean or list
    // rejects both, with different texts; a required JSON value rejects only a missing key. For
    // counts, -1 is an integer out of range and gives "invalid value", while 3.5 is the wrong
    // type. A bad list element is reported under the list's key, without its index.
    const std::vector<ArgCase> cases = {
        {"all present", nullptr, nullptr, false, ""},
        {"optional text missing", "outputDir", nullptr, true, ""},
        {"optional text null", "outputDir", nullptr, false, ""},
        {"optional text number", "outputDir", 5,  false,
         "invalid args `outputDir` for command `echo_kinds`: invalid type: integer `5`, expected a string"},
        {"boolean missing", "fullscreen", nullptr, true,
         "invalid args `fullscreen` for command `echo_kinds`: command echo_kinds missing required key fullscreen"},
        {"boolean null", "fullscreen", nullptr, false,
         "invalid args `fullscreen` for command `echo_kinds`: invalid type: null, expected a boolean"},
        {"boolean as string", "fullscreen", "true", false,
         "invalid args `fullscreen` for command `echo_kinds`: invalid type: string \"true\", expected a boolean"},
        {"text list null", "paths", nullptr, false,
         "invalid args `paths` for command `echo_kinds`: invalid type: null, expected a sequence"},
        {"text list with number", "paths", Json::array({"a", 1}), false,
         "invalid args `paths` for command `echo_kinds`: invalid type: integer `1`, expected a string"},
        {"count missing", "limit", nullptr, true, ""},
        {"count null", "limit", nullptr, false, ""},
        {"count negative", "limit", -1, false,
         "invalid args `limit` for command `echo_kinds`: invalid value: integer `-1`, expected usize"},
        {"count fraction", "limit", 3.5, false,
         "invalid args `limit` for command `echo_kinds`: invalid type: floating point `3.5`, expected usize"},
        {"json value null accepted", "metadata", nullptr, false, ""},
        {"json value missing", "metadata", nullptr, true,
         "invalid args `metadata` for command `echo_kinds`: command echo_kinds missing required key metadata"},
        {"optional json missing", "references", nullptr, true, ""},
        {"optional json null", "references", nullptr, false, ""},
        {"list missing", "items", nullptr, true,
         "invalid args `items` for command `echo_kinds`: command echo_kinds missing required key items"},
        {"list null", "items", nullptr, false,
         "invalid args `items` for command `echo_kinds`: invalid type: null, expected a sequence"},
        {"list as object", "items", Json::object(), false,
         "invalid args `items` for command `echo_kinds`: invalid type: map, expected a sequence"},
        {"extra key ignored", "unrelated", "x", false, ""},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps one case's change out of the next.
        Json args = full_kinds();
        if (c.key) {
            if (c.remove) args.erase(c.key);
            else args[c.key] = c.value;
        }
        Outcome out = call("echo_kinds", args);
        if (c.expected_error.empty()) {
            EXPECT_TRUE(out.ok()) << c.name << ": " << out.error_text();
        } else {
            // A failed ASSERT leaves the test function, so the remaining cases would not run; the
            // EXPECT checks let the loop go on.
            ASSERT_FALSE(out.ok()) << c.name;
            EXPECT_EQ(out.error_text(), c.expected_error) << c.name;
            EXPECT_EQ(out.error_text().rfind(pre, 0), 0u);
        }
    }
}

// The missing outputDir and the null limit both arrive as an empty optional, but metadata is a
// plain JSON parameter, so its null arrives as a real value.
TEST(CommandDispatch, MissingAndNullReachTheBodyAsNone) {
    Json args = full_kinds();
    args.erase("outputDir");
    args["limit"] = nullptr;
    args["metadata"] = nullptr;
    Outcome out = call("echo_kinds", args);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.json()["outputDir"], "<none>");
    EXPECT_EQ(out.json()["limit"], "<none>");
    EXPECT_TRUE(out.json()["metadata"].is_null());
    EXPECT_EQ(out.json()["paths"], Json::array({"a", "b"}));
}

TEST(CommandDispatch, MissingTextKeyNamesKeyAndCommand) {
    Outcome out = call("echo_text", Json::object());
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error_text(),
              "invalid args `path` for command `echo_text`: command echo_text missing required key path");
}

TEST(CommandDispatch, BytesPayloadFailsKeyedParameters) {
    // No key can be looked up in a bytes payload, so the text differs from the one for a missing
    // key.
    Outcome out = call("echo_text", std::nullopt);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error_text(),
              "invalid args `path` for command `echo_text`: command echo_text expected a value for key path but the "
              "IPC call used a bytes payload");
    // A command without parameters still runs.
    EXPECT_TRUE(call("nothing", std::nullopt).ok());
}

TEST(CommandDispatch, EmptyBodyResolvesNullAndErrorTextsPassUnchanged) {
    Outcome none = call("nothing", Json::object());
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.json().is_null());

    Outcome err = call("fails", Json::object());
    ASSERT_FALSE(err.ok());
    // An error from the body gets no "invalid args" wrapping; that prefix belongs to failed
    // argument conversion.
    EXPECT_EQ(err.error_text(), "GENERATION_RETRYABLE: 模型服务繁忙");
}

TEST(CommandDispatch, AsyncAndBlockingBodiesAnswerOnce) {
    Outcome a = call("async_echo", Json{{"name", "x"}});
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.json(), "async:x");

    // A bad argument to an asynchronous command comes back as an ordinary error outcome, worded as
    // for a synchronous one.
    Outcome bad = call("async_echo", Json::object());
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error_text(),
              "invalid args `name` for command `async_echo`: command async_echo missing required key name");

    // Without limit the optional is empty and value_or gives 7; the next call passes 2 through.
    EXPECT_EQ(call("blocking_echo", Json::object()).json(), 7);
    EXPECT_EQ(call("blocking_echo", Json{{"limit", 2}}).json(), 2);
}

TEST(CommandDispatch, RecordArgumentsReportFieldErrors) {
    EXPECT_EQ(call("record_cmd", Json{{"request", {{"email", "a@b"}}}}).json(), "a@b");
    EXPECT_EQ(call("record_cmd", Json{{"request", Json::object()}}).error_text(),
              "invalid args `request` for command `record_cmd`: missing field `email`");
    // The email is valid here, so the failure comes from code: being optional allows it to be
    // absent, not to have the wrong type. The message names request but not the field.
    EXPECT_EQ(call("record_cmd", Json{{"request", {{"email", "a"}, {"code", 1}}}}).error_text(),
              "invalid args `request` for command `record_cmd`: invalid type: integer `1`, expected a string");
    // The key is present, so null counts as a wrong type instead of a missing key.
    EXPECT_EQ(call("record_cmd", Json{{"request", nullptr}}).error_text(),
              "invalid args `request` for command `record_cmd`: invalid type: null, expected a map");
}
