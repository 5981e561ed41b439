/*
 * Rebuilds a plain JSON tree in the order-keeping type by recursion, so a deeply nested value uses
 * as much stack as it has levels. The argument is left with moved-from contents.
 */
#include "lib/commands/outcome.h"

namespace corvane {

OrderedJson to_ordered(Json&& v) {
    switch (v.type()) {
        case Json::value_t::string:
            return OrderedJson(std::move(v.get_ref<std::string&>()));
        case Json::value_t::array: {
            OrderedJson out = OrderedJson::array();
            auto& items = v.get_ref<Json::array_t&>();
            out.get_ref<OrderedJson::array_t&>().reserve(items.size());
            for (auto& item : items) out.push_back(to_ordered(std::move(item)));
            return out;
        }
        case Json::value_t::object: {
            OrderedJson out = OrderedJson::object();
            // Map keys are const and get copied; only the values move.
            for (auto& [key, item] : v.get_ref<Json::object_t&>()) out.emplace(key, to_ordered(std::move(item)));
            return out;
        }
        default:
            return OrderedJson(v);
    }
}

}  // namespace corvane
