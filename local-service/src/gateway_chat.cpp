// Stand-in chat completions: scripted answer texts for tests, else an answer
// shaped like what the asking feature expects (a style paragraph, visual
// evidence JSON, a sectioned prompt, a wall cleanup, a camera reading that
// repeats the prompt's numbers, a review of the candidates), so the client
// runs end to end against it.

#include "service.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace local_service {
namespace {

// A scripted answer, used once, by the first request whose text holds `match`
// (any request when empty).
struct Scripted {
    std::string text;
    std::string match;
};

// Handlers run on several server threads at once, so each read or change of the answer queue
// happens under this lock.
std::mutex g_chat_mu;
// A deque because entries are scanned from the front, oldest first, yet the one that matches may
// be taken out of the middle.
std::deque<Scripted> g_chat_texts;

void reply(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// The text of a message: a string, or the text parts of a list.
std::string message_text(const Json& message) {
    // On a message that is not an object, find returns end(), so the result is empty text rather
    // than an exception.
    const auto it = message.find("content");
    if (it == message.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    std::string out;
    if (it->is_array())
        for (const auto& part : *it)
            if (part.is_object() && part.value("type", "") == "text" && part.contains("text") && part["text"].is_string())
                out += part["text"].get<std::string>() + "\n";
    return out;
}

// Only list contents are searched, because a plain string content has no parts that could hold an
// image.
bool has_image_part(const Json& messages) {
    for (const auto& m : messages) {
        const auto it = m.find("content");
        if (it == m.end() || !it->is_array()) continue;
        for (const auto& part : *it)
            if (part.is_object() && part.value("type", "") == "image_url") return true;
    }
    return false;
}

// Headings "【…】" of a section template, in order of first appearance.
std::vector<std::string> headings(const std::string& text) {
    const std::string open = "【", close = "】";
    std::vector<std::string> out;
    std::set<std::string> seen;
    // The search resumes just past the opening bracket, not past the closing one, so an opening
    // bracket inside a heading starts a heading of its own.
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + open.size())) {
        const std::size_t end = text.find(close, at);
        if (end == std::string::npos) break;
        // Offsets count UTF-8 bytes, and each bracket takes three. For "【风格】" at 0 the closing
        // bracket is found at 9, so the cut is 9 + 3 - 0 = 12 bytes, both brackets included.
        std::string h = text.substr(at, end + close.size() - at);
        if (seen.insert(h).second) out.push_back(h);
    }
    return out;
}

// Returns a reference without copying. The fallback list is static so that the reference stays
// valid after the return, and a body that is malformed or has no message list behaves like an
// empty conversation.
const Json& messages_of(const Json& body) {
    static const Json none = Json::array();
    return body.is_object() && body.contains("messages") && body["messages"].is_array() ? body["messages"] : none;
}

// Joins the messages of every role, so a scripted match or a prompt marker is found in system and
// user texts alike.
std::string all_text(const Json& body) {
    std::string out;
    for (const auto& m : messages_of(body))
        if (m.is_object()) out += message_text(m);
    return out;
}

// The number after `before` in `text` (digits, "." and "-"), or nullopt.
std::optional<double> number_after(const std::string& text, const std::string& before) {
    // Only the first occurrence counts, and the number must follow it directly: "方向角-35.5度" gives
    // -35.5, while a space after the marker leaves no digits and gives nullopt.
    const std::size_t at = text.find(before);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t from = at + before.size();
    const std::size_t end = text.find_first_not_of("0123456789.-", from);
    const std::string digits = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
    if (digits.empty()) return std::nullopt;
    // A run such as "-" or "." passes the empty check but makes stod throw, and so does a value
    // out of range. Both count as no number.
    try {
        return std::stod(digits);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A viewpoint reading that repeats the camera the prompt states, so the tool's check passes.
std::optional<std::string> camera_reading(const std::string& text) {
    // The markers include the text around each value. "站位为图片宽度42%、图片高度65%" gives x = 42, because
    // reading stops at "%", and y = 65, because the second marker begins with that same "%".
    const auto x = number_after(text, "站位为图片宽度");
    const auto y = number_after(text, "%、图片高度");
    const auto angle = number_after(text, "方向角");
    const auto height = number_after(text, "摄影机高度");
    const auto fov = number_after(text, "\"fovDeg\":");
    // All five values must be present. Otherwise the text is not treated as a camera prompt and
    // answer_for goes on to its next check.
    if (!x || !y || !angle || !height || !fov) return std::nullopt;
    const std::string scene =
        "我站在客厅入口处，作为观察者以成人眼高平视前方。我的眼前是一间方正的客厅：左侧是一面完整的白色墙体，墙前靠放一组浅灰色三人沙发和一张低矮的原木茶几；"
        "中央是开阔的通道，浅橡木地板一直延伸到对面的落地窗，窗外的自然光从正前方照进室内；右侧是一面带门洞的隔墙，门洞通向相邻的卧室，"
        "隔墙完全遮挡了卧室内部，门洞内只露出一小段地板。近处是入口的地面和沙发的侧面，中部是茶几与电视柜，远处是落地窗与窗帘。"
        "保持墙体、门洞和家具的位置与比例不变，视野之外和身后的空间不出现在画面中。";
    return Json{{"validSource", true},
                {"cameraCheck",
                 {{"observer", "无实体第一人称观察者"},
                  {"position", "红色站位"},
                  {"direction", "红点指向黄点"},
                  {"xPercent", *x},
                  {"yPercent", *y},
                  {"eyeHeightM", *height},
                  {"angleDeg", *angle},
                  {"fovDeg", *fov}}},
                {"sceneDescription", scene},
                {"warnings", Json::array()}}
        .dump();
}

// A review that passes every candidate the prompt counts.
std::optional<std::string> candidate_review(const std::string& text) {
    // This marker alone tells a review prompt from the others; without it answer_for keeps
    // looking.
    if (text.find("目标摄影机：") == std::string::npos) return std::nullopt;
    // "从图片3起为4张" gives 4 and so items with indexes 1 to 4. When the phrase or its number is
    // absent, one candidate is assumed.
    const int count = static_cast<int>(number_after(text, "从图片3起为").value_or(1));
    Json items = Json::array();
    for (int i = 1; i <= std::max(1, count); ++i)
        items.push_back({{"candidateIndex", i},
                         {"score", 88},
                         {"passed", true},
                         {"cameraMatch", 90},
                         {"structureMatch", 86},
                         {"issues", Json::array()}});
    return Json{{"items", items}, {"summary", std::to_string(count) + "张候选图机位与结构一致"}}.dump();
}

// The order of the checks decides which answer a prompt gets when it fits several. The first three
// look at the text of all messages, the next two at the system text alone, and the image check
// comes after them so that a request with images still gets its structured answer.
std::string answer_for(const Json& body) {
    const Json& messages = messages_of(body);
    const std::string text = all_text(body);
    if (text.find("\"rejectWallIds\"") != std::string::npos) return R"({"rejectWallIds":[]})";
    if (auto reading = camera_reading(text)) return *reading;
    if (auto review = candidate_review(text)) return *review;
    std::string system;
    for (const auto& m : messages)
        if (m.is_object() && m.value("role", "") == "system") system += message_text(m);
    if (system.find("视觉证据") != std::string::npos) {
        return Json{{"cameraAndComposition", "俯视视角，画面完整覆盖全部房间，构图居中稳定。"},
                    {"structureAndLayout", "两室一厅，客厅朝南，走廊连接卧室与卫生间，墙体闭合清晰。"},
                    {"spaceFunctions", "客厅、餐厅、主卧、次卧、厨房与卫生间各一处。"},
                    {"furnitureAndFixtures", "客厅有三人沙发与茶几，主卧有双人床，厨房为一字型橱柜。"},
                    {"surfacesAndMaterials", "浅色木地板，白色乳胶漆墙面，卫生间为灰色瓷砖。"},
                    {"lightingEvidence", "南向自然光充足，室内有均匀的顶部照明。"},
                    {"styleReferenceAnalysis",
                     system.find("styleReferenceAnalysis必须返回空字符串") != std::string::npos
                         ? ""
                         : "暖白与原木色为主，哑光木饰面、米色布艺与柔和暖光。"},
                    {"uncertainties", Json::array({"阳台门的材质无法确认"})}}
            .dump();
    }
    // Each heading is repeated word for word and in order, with a blank line between sections, so
    // the answer mirrors the sections the system text lists.
    if (const auto hs = headings(system); !hs.empty()) {
        std::string out;
        for (const auto& h : hs) {
            if (!out.empty()) out += "\n\n";
            out += h + "\n保持原有结构与视角，按所选参数完成本部分的专业设计要求。";
        }
        return out;
    }
    if (has_image_part(messages)) {
        return "整体为温润的现代原木风格，以暖白、米灰和浅橡木色构成低饱和色彩体系；地面为浅色橡木地板，墙面为哑光暖白涂料，"
               "顶面简洁平整并配以隐藏灯带；木作采用细腻直纹饰面与细窄金属把手；家具线条圆润低矮，布艺以亚麻与羊毛质感为主；"
               "灯光为三千开尔文左右的柔和暖光，装饰克制点缀绿植与陶器。以上仅作装修风格参考。";
    }
    return "{\"style\":\"现代简约\",\"keywords\":[\"木质\",\"自然光\"]}";
}

}  // namespace

void register_gateway_chat(httplib::Server& server, Service& service) {
    server.Post("/gateway/newapi/v1/chat/completions", [&service](const httplib::Request& req, httplib::Response& res) {
        if (!service.authorize(req, res)) return;
        // Parsing without exceptions turns a malformed body into a discarded value. It is not an
        // object, so it counts as having no messages and not asking for a stream.
        const Json body = Json::parse(req.body, nullptr, false);
        std::string content;
        {
            // The lock covers both the scan and the removal, so two requests at the same time
            // cannot receive the same scripted answer.
            std::lock_guard lk(g_chat_mu);
            const std::string text = all_text(body);
            for (auto it = g_chat_texts.begin(); it != g_chat_texts.end(); ++it) {
                // An entry that does not match stays queued for a later request. With {match "A"}
                // before an entry without a match, a request lacking "A" takes the second and
                // leaves the first.
                if (!it->match.empty() && text.find(it->match) == std::string::npos) continue;
                content = std::move(it->text);
                // erase invalidates the iterator, so the text is moved out before it and the loop
                // ends right after it.
                g_chat_texts.erase(it);
                break;
            }
        }
        // This also applies when the scripted text was empty: the entry is used up, but the
        // built-in answer is sent.
        if (content.empty()) content = answer_for(body);
        if (body.is_object() && body.value("stream", false)) {
            std::string events;
            for (std::size_t at = 0; at < content.size(); at += 8) {
                const Json delta = {{"choices", {{{"index", 0}, {"delta", {{"content", content.substr(at, 8)}}}}}}};
                events += "data: " + delta.dump() + "\n\n";
            }
            events += "data: [DONE]\n\n";
            res.status = 200;
            res.set_content(events, "text/event-stream");
            return;
        }
        // The additional braces around the choice make a list holding one object, since the JSON
        // library reads a list of string-keyed pairs as an object.
        reply(res, 200, {{"id", "chatcmpl-1"},
                         {"object", "chat.completion"},
                         {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}});
    });

    // Without the control option the route below is never registered, so answers cannot be
    // scripted.
    if (!service.options().control) return;
    // Test-only: {"texts": [...]} queues the next answers (one request each): a
    // text, or {"text", "match"} for the first request whose messages hold
    // `match`; an empty list clears the queue.
    server.Post("/__control/chat", [](const httplib::Request& req, httplib::Response& res) {
        const Json j = Json::parse(req.body, nullptr, false);
        if (!j.is_object() || !j.contains("texts") || !j["texts"].is_array())
            return reply(res, 400, {{"error", "texts list required"}});
        std::lock_guard lk(g_chat_mu);
        // A list with entries is added behind what is already queued; only an empty one removes
        // earlier answers.
        if (j["texts"].empty()) g_chat_texts.clear();
        for (const auto& t : j["texts"]) {
            if (t.is_string()) g_chat_texts.push_back({t.get<std::string>(), {}});
            if (t.is_object() && t.contains("text") && t["text"].is_string())
                g_chat_texts.push_back({t["text"].get<std::string>(), t.value("match", std::string())});
        }
        // The count is the length of the whole queue, including answers left from earlier calls.
        // Entries of another shape were skipped and are not in it.
        reply(res, 200, {{"ok", true}, {"queued", g_chat_texts.size()}});
    });
}

}  // namespace local_service
