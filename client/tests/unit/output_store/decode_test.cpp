/*
 * Covers two ways of turning text into image bytes. parse_data_url_image takes a user's input
 * image, requires a base64 data URL and explains each failure with the image's name.
 * decode_image_candidate tests whether some text is an image at all, accepts bare base64 too, and
 * gives back nothing when it is not. The first reports the declared type, the second the type
 * found in the bytes.
 */
#include "support.h"

#include "lib/image_decode/decode.h"
#include "lib/util/base64.h"

using namespace corvane;
using namespace corvane::image_decode;
using namespace corvane::output_store_test;

namespace {
std::string b64(const std::string& s) { return base64::encode(s); }
std::string as_text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }
}  // namespace

TEST(ImageDecode, ParseDataUrlErrorsNameTheImage) {
    const std::string png = b64(tiny_png());
    // The tab cases show that tabs are not skipped here: "ab\tcd" counts as 5 characters and fails
    // on length, while "ab\tc" has 4 and fails on the symbol. In "QR==" the R stands for 17,
    // binary 010001; its last four bits belong to no byte and must be zero, so the text is
    // rejected.
    struct Case {
        std::string url, want;
    } cases[] = {
        {"data:image/png," + png, "图片不是 base64 data url: a.png"},
        {"data:image/", "图片不是 base64 data url: a.png"},
        {"data:text/plain;base64," + png, "图片 MIME 类型无效: a.png"},
        {"image/png;base64," + png, "图片 MIME 类型无效: a.png"},
        {"data:image;base64," + png, "图片 MIME 类型无效: a.png"},
        {"data:image/png;base64,", "图片内容为空: a.png"},
        {"data:image/png;base64,ab\tcd", "图片 base64 解码失败 a.png: invalid base64 length"},
        {"data:image/png;base64,abc", "图片 base64 解码失败 a.png: invalid base64 length"},
        {"data:image/png;base64,QQ==QQ==", "图片 base64 解码失败 a.png: invalid base64 symbol"},
        {"data:image/png;base64,ab\tc", "图片 base64 解码失败 a.png: invalid base64 symbol"},
        {"data:image/png;base64,QR==", "图片 base64 解码失败 a.png: invalid base64 trailing bits"},
    };
    for (const auto& c : cases) {
        auto r = parse_data_url_image(c.url, "a.png");
        ASSERT_TRUE(!r.ok()) << c.url;
        EXPECT_EQ(r.error(), c.want);
    }
}

TEST(ImageDecode, ParseDataUrlKeepsTypeNameAndRawPayload) {
    std::string raw = b64(tiny_png());
    // A line break and a space inside the payload are accepted. The base64 field keeps them as
    // given, while the bytes are decoded without them. The blank name passed below is replaced by
    // input.png.
    raw.insert(10, "\r\n ");
    auto r = parse_data_url_image("data:image/png;base64," + raw, "  ");
    ASSERT_TRUE(r.ok()) << r.error();
    const auto& in = r.value();
    EXPECT_EQ(in.name, "input.png");
    EXPECT_EQ(in.mime, "image/png");
    EXPECT_EQ(in.base64, raw);
    EXPECT_EQ(as_text(in.bytes), tiny_png());
}

TEST(ImageDecode, ParseDataUrlSizeEdge) {
    // The limit applies to the decoded bytes, as the base64 text is a third longer and still
    // passes. A buffer of zeros is accepted, so this parser does not look for an image signature.
    std::string exact(kMaxInputImageBytes, '\0');
    auto ok = parse_data_url_image("data:image/png;base64," + b64(exact), "big.png");
    EXPECT_TRUE(ok.ok());
    auto bad = parse_data_url_image("data:image/png;base64," + b64(exact + "x"), "big.png");
    ASSERT_TRUE(!bad.ok());
    EXPECT_EQ(bad.error(), "参考图过大，单张不能超过 32 MB: big.png");
}

TEST(ImageDecode, CandidateRejectsWhatIsNoImage) {
    const std::string png = b64(tiny_png());
    const std::string small = b64(std::string(200, 'x'));  // decodes, but under 256 bytes
    // Several entries carry a complete valid image after a bad start, so the start alone must
    // cause the rejection. Cutting one character off png leaves a length that is not a multiple of
    // four.
    std::vector<std::string> rejected = {
        "",
        "   ",
        "<html>" + png,
        "<!doctype html>" + png,
        "data:image/png," + png,
        std::string(79, 'A'),
        small,
        png.substr(0, png.size() - 1),
        "data:image/png;base64,@@" + png,
    };
    for (const auto& t : rejected) EXPECT_FALSE(decode_image_candidate(t, std::nullopt, "s")) << t.substr(0, 40);
}

TEST(ImageDecode, CandidateTypeFromSignatureElseDeclared) {
    const std::string png = b64(tiny_png());
    const std::string unknown = b64(std::string(300, 'q'));
    std::string spaced = png;
    // Candidates may contain more kinds of white space than the data URL parser allows: a tab, a
    // line feed and the three-byte ideographic space.
    spaced.insert(8, "\t\n\u3000");
    // In the first two cases the declared type contradicts the PNG bytes and loses. The RIFF
    // header contains zero bytes, so its length of 12 is given explicitly; without it the string
    // would end after 5 bytes. The 300 filler bytes lift the samples over the 256-byte minimum.
    struct Case {
        std::string text;
        std::optional<std::string> hint;
        std::string want;
    } cases[] = {
        {"data:image/jpeg;base64," + png, {}, "image/png"},
        {"  data:image/webp;base64," + spaced + " ", {}, "image/png"},
        {b64(tiny_jpeg()), {}, "image/jpeg"},
        {b64(std::string("RIFF\x10\x00\x00\x00WEBP", 12) + std::string(300, 'w')), {}, "image/webp"},
        {b64("GIF89a" + std::string(300, 'g')), {}, "image/gif"},
    };
    for (const auto& c : cases) {
        auto p = decode_image_candidate(c.text, c.hint, "b64_json");
        ASSERT_TRUE(p) << c.text.substr(0, 30);
        EXPECT_EQ(p->mime, c.want);
        EXPECT_EQ(p->source, "b64_json");
    }
    // Bytes with no image signature are never taken for an image, whatever type is declared.
    for (const auto& [text, hint] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"data:image/webp;base64," + unknown, {}}, {unknown, std::string("image/gif")}, {unknown, {}}}) {
        EXPECT_FALSE(decode_image_candidate(text, hint, "b64_json")) << text.substr(0, 30);
    }
}
