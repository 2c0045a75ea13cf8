/*
 * Serialises through nlohmann::json, then strips the enclosing quotes for message text.
 */
#include "sources/escapedText.h"

#include <nlohmann/json.hpp>

namespace nrvqa {

std::string jsonText(const nlohmann::json& value) {
    // The library's default handler would throw on invalid UTF-8.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string escapedText(std::string_view text) {
    const std::string quoted = jsonText(std::string(text));
    return quoted.substr(1, quoted.size() - 2);
}

}  // namespace nrvqa
