// Text from outside the program (the bytes of an input's header, what a library says about it)
// written where a person or a program reads it: in JSON's escaping, the one the report writes file
// names in, so that no terminal escape sequence, NUL or line end gets through as it is.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace nrvqa {

// `value` as one line of JSON: control characters as \n, \t, \u001b, ..., '"' and '\' escaped,
// bytes that are not UTF-8 as U+FFFD.
std::string jsonText(const nlohmann::json& value);

// The body of the JSON string of `text` (jsonText without the quotes): for a message on standard
// error that echoes what an input holds.
std::string escapedText(std::string_view text);

}  // namespace nrvqa
