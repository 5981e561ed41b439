// Stand-in chat completions: scripted answer texts for tests, else an answer
// shaped like what the asking feature expects (a style paragraph, visual
// evidence JSON, a sectioned prompt), so the client runs end to end against it.

#include "service.h"

#include <deque>
#include <mutex>
#include <set>
#include <string>

namespace local_service {
namespace {

std::mutex g_chat_mu;
std::deque<std::string> g_chat_texts;  // scripted answers, each used once

void reply(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// The text of a message: a string, or the text parts of a list.
std::string message_text(const Json& message) {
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
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + open.size())) {
        const std::size_t end = text.find(close, at);
        if (end == std::string::npos) break;
        std::string h = text.substr(at, end + close.size() - at);
        if (seen.insert(h).second) out.push_back(h);
    }
    return out;
}

std::string answer_for(const Json& body) {
    const Json messages = body.is_object() && body.contains("messages") && body["messages"].is_array()
                              ? body["messages"]
                              : Json::array();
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
        const Json body = Json::parse(req.body, nullptr, false);
        std::string content;
        {
            std::lock_guard lk(g_chat_mu);
            if (!g_chat_texts.empty()) {
                content = std::move(g_chat_texts.front());
                g_chat_texts.pop_front();
            }
        }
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
        reply(res, 200, {{"id", "chatcmpl-1"},
                         {"object", "chat.completion"},
                         {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}});
    });

    if (!service.options().control) return;
    // Test-only: {"texts": [...]} queues the next answers (one request each);
    // an empty list clears the queue.
    server.Post("/__control/chat", [](const httplib::Request& req, httplib::Response& res) {
        const Json j = Json::parse(req.body, nullptr, false);
        if (!j.is_object() || !j.contains("texts") || !j["texts"].is_array())
            return reply(res, 400, {{"error", "texts list required"}});
        std::lock_guard lk(g_chat_mu);
        if (j["texts"].empty()) g_chat_texts.clear();
        for (const auto& t : j["texts"])
            if (t.is_string()) g_chat_texts.push_back(t.get<std::string>());
        reply(res, 200, {{"ok", true}, {"queued", g_chat_texts.size()}});
    });
}

}  // namespace local_service
