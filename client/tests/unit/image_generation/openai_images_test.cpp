/*
 * Checks the parts of an OpenAI-style image request: the image count, the MIME type of an uploaded
 * part and the multipart body. The body is compared byte for byte up to the end of the first
 * image, then by searching for later file names and the closing line.
 */
#include "lib/image_generation/openai_images.h"

#include <gtest/gtest.h>

namespace ig = corvane::image_generation;
using corvane::images::ClientImageInput;

namespace {

// The search resumes one past the start of each hit, so overlapping hits count: "aa" occurs twice
// in "aaa".
std::size_t count(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace

// Counts are clamped to 1 to 4. A MIME type that is not a plain type/subtype falls back to
// application/octet-stream, so a line break in it cannot start another header.
TEST(OpenAiImages, CountsAndMimeTokens) {
    const struct { long long in, out; } counts[] = {{-1, 1}, {0, 1}, {1, 1}, {2, 2}, {4, 4}, {7, 4}};
    for (const auto& c : counts) EXPECT_EQ(ig::openai_image_count(c.in), c.out) << c.in;
    EXPECT_EQ(ig::part_mime_type("image/png"), "image/png");
    EXPECT_EQ(ig::part_mime_type("image/svg+xml"), "image/svg+xml");
    EXPECT_EQ(ig::part_mime_type("image/png\r\nX-Evil: 1"), "application/octet-stream");
    EXPECT_EQ(ig::part_mime_type("image/\"png\""), "application/octet-stream");
    EXPECT_EQ(ig::part_mime_type("image/"), "application/octet-stream");
    EXPECT_EQ(ig::part_mime_type("image/png; q=1"), "application/octet-stream");
}

TEST(OpenAiImages, MultipartBodyLayout) {
    std::vector<ClientImageInput> images;
    // Twelve images are two more than the body takes. The bytes 0x00 and 0xff show that image data
    // is copied by length and not as text.
    for (int i = 0; i < 12; ++i)
        images.push_back({"img" + std::to_string(i) + ".png", "image/png", "", {static_cast<std::uint8_t>('a' + i), 0x00, 0xff}});
    images[0].name = "a\"b\nc.png";
    const auto mp = ig::build_openai_multipart_body(images, "image[]", "gpt-image-2-2K", "画\r\n猫", "1024x1024", "low",
                                                    "png", 3);
    ASSERT_TRUE(mp.content_type.starts_with("multipart/form-data; boundary=----corvane-gpt-image-"));
    // The boundary differs from build to build, so the expected text has to be put together around
    // the one actually used.
    const std::string b = mp.content_type.substr(std::string("multipart/form-data; boundary=").size());
    // Two builds never share a boundary.
    EXPECT_NE(b, ig::build_openai_multipart_body({}, "image", "m", "p", "s", "q", "f", 1).content_type.substr(30));
    // The prompt keeps its line break, while in the file name the quote is escaped and the newline
    // becomes a space. The explicit length 2 keeps the zero byte from ending the literal.
    const std::string expected_head =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\ngpt-image-2-2K\r\n" +
        "--" + b + "\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\n画\r\n猫\r\n" +
        "--" + b + "\r\nContent-Disposition: form-data; name=\"size\"\r\n\r\n1024x1024\r\n" +
        "--" + b + "\r\nContent-Disposition: form-data; name=\"quality\"\r\n\r\nlow\r\n" +
        "--" + b + "\r\nContent-Disposition: form-data; name=\"output_format\"\r\n\r\npng\r\n" +
        "--" + b + "\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\n3\r\n" +
        "--" + b + "\r\nContent-Disposition: form-data; name=\"image[]\"; filename=\"a\\\"b c.png\"\r\n" +
        "Content-Type: image/png\r\n\r\na" + std::string("\x00\xff", 2) + "\r\n";
    EXPECT_EQ(mp.bytes.substr(0, expected_head.size()), expected_head);
    // Images past the tenth are dropped without an error, so img9.png is the last one in.
    EXPECT_EQ(count(mp.bytes, "name=\"image[]\"; filename="), 10u);
    EXPECT_NE(mp.bytes.find("filename=\"img9.png\""), std::string::npos);
    EXPECT_EQ(mp.bytes.find("filename=\"img10.png\""), std::string::npos);
    EXPECT_TRUE(mp.bytes.ends_with("\r\n--" + b + "--\r\n"));
}
