/*
 * Holds read_json_document to the results of nlohmann's json::parse on good input and to a missing
 * value with an error text on bad input. Two more tests cover nesting depth and strings of
 * millions of characters.
 */
#include "lib/image_generation/json_reader.h"

#include <gtest/gtest.h>

namespace ig = corvane::image_generation;
using nlohmann::json;

TEST(JsonReader, ReadsWhatTheGeneralParserReads) {
    const char* docs[] = {
        R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
        R"(  [1, -2, 3.5, 1e3, -0, 0.25E-2, 18446744073709551615, -9223372036854775808, 18446744073709551616] )",
        R"("esc \" \\ \/ \b \f \n \r \t \u00e9 \u4e2d \ud83d\ude00")",
        R"({"dup":1,"dup":2})",
        "\"图片 plain UTF-8 ✓\"",
        R"({})", R"([])", R"("")", "0", "\n\t{\"x\" : [ ]\r\n}\n",
    };
    for (const char* d : docs) {
        const auto r = ig::read_json_document(d);
        ASSERT_TRUE(r.value) << d << ": " << r.error;
        EXPECT_EQ(*r.value, json::parse(d)) << d;
        // nlohmann treats 1 and 1.0 as equal, so the dumps are compared as well to catch a number
        // read as the wrong kind.
        EXPECT_EQ(r.value->dump(), json::parse(d).dump()) << d;
    }
}

TEST(JsonReader, RefusesWhatIsNotOneDocument) {
    // Besides broken syntax, these cover raw control characters, invalid UTF-8, lone surrogates
    // and a number too large for a double.
    const char* bad[] = {
        "", "   ", R"({"a":1} x)", R"({"a":1}{})", R"({"a":1,})", R"([1,])", R"({a:1})", "01", "1.", "-", ".5", "1e",
        "tru", "nul", R"("unterminated)", "\"ctl \x01\"", "\"bad \xff utf8\"", "\"overlong \xc0\xaf\"",
        R"("\x")", R"("\u12")", R"("\ud800")", R"("\udc00")", "1e999", "[1 2]", R"({"a" 1})",
    };
    for (const char* d : bad) {
        const auto r = ig::read_json_document(d);
        EXPECT_FALSE(r.value) << d;
        EXPECT_FALSE(r.error.empty()) << d;
    }
}

TEST(JsonReader, RefusesDeepNestingInsteadOfOverflowing) {
    // Unbounded recursion would exhaust the stack here and end the process; 500 balanced levels
    // must still be read.
    std::string deep(100000, '[');
    EXPECT_FALSE(ig::read_json_document(deep).value);
    std::string ok = std::string(500, '[') + std::string(500, ']');
    EXPECT_TRUE(ig::read_json_document(ok).value);
}

TEST(JsonReader, LongStringsSurviveWithAndWithoutEscapes) {
    const std::string big(3'000'001, 'A');
    const auto r = ig::read_json_document("{\"b64_json\":\"" + big + "\"}");
    ASSERT_TRUE(r.value);
    EXPECT_EQ((*r.value)["b64_json"].get_ref<const std::string&>(), big);
    // The escaped slash sits between the two halves, so text on both sides of an escape must
    // survive: 6,000,003 characters in all.
    const auto e = ig::read_json_document("\"" + big + "\\/" + big + "\"");
    ASSERT_TRUE(e.value);
    EXPECT_EQ(e.value->get_ref<const std::string&>(), big + "/" + big);
}
