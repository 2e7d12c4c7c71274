// JSON text for the summaries the host prints.
#pragma once

#include <string>

/// `text` as a JSON string literal: quotes and backslashes escaped, control characters as \u.
/// Other bytes pass as they are.
std::string JsonString(const std::string &text);
