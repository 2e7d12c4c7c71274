/*
 * Builds JSON values, writes them as text on one line and reads them back. A value's scalar text,
 * keys and items sit in the Json itself, and WriteTo walks that tree recursively, appending to one
 * string. In the other direction, Json::Parse runs a Reader, whose single cursor, m_at, moves
 * through the text while Value picks a method by the first character and calls itself through
 * Array and Object for what is nested. A false from any depth ends the whole parse, so a method
 * that fails may leave the cursor where it stopped.
 */
#include "tools/host/text/Json.h"

#include <cstdio>
#include <utility>

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    // Unsigned, so that where char is signed the bytes of a UTF-8 sequence (0x80 and up) do not
    // turn negative and fall into the control character branch.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

Json Json::Boolean(bool value) {
    Json json;
    json.m_kind = Kind::Bool;
    json.m_bool = value;
    return json;
}

Json Json::Number(std::string text) {
    Json json;
    json.m_kind = Kind::Number;
    json.m_text = std::move(text);
    return json;
}

Json Json::Integer(uint64_t value) {
    return Number(std::to_string(value));
}

Json Json::String(std::string text) {
    Json json;
    json.m_kind = Kind::String;
    json.m_text = std::move(text);
    return json;
}

Json Json::Array() {
    Json json;
    json.m_kind = Kind::Array;
    return json;
}

Json Json::Object() {
    Json json;
    json.m_kind = Kind::Object;
    return json;
}

// For arrays only: no key is added here, while WriteTo reads m_keys[i] for each item of an object.
Json &Json::Push(Json value) {
    m_items.push_back(std::move(value));
    return *this;
}

// m_keys and m_items grow together, so one index finds a key and its value. The search is linear,
// so building an object costs the square of its member count.
Json &Json::Set(const std::string &key, Json value) {
    for (size_t i = 0; i < m_keys.size(); ++i)
        if (m_keys[i] == key) {
            m_items[i] = std::move(value);
            return *this;
        }
    m_keys.push_back(key);
    m_items.push_back(std::move(value));
    return *this;
}

// The pointer goes into m_items: a later Set that adds a member can move the items and leave it
// dangling.
const Json *Json::Member(const std::string &key) const {
    if (m_kind != Kind::Object)
        return nullptr;
    for (size_t i = 0; i < m_keys.size(); ++i)
        if (m_keys[i] == key)
            return &m_items[i];
    return nullptr;
}

std::string Json::Write() const {
    std::string out;
    WriteTo(out);
    return out;
}

void Json::WriteTo(std::string &out) const {
    switch (m_kind) {
    case Kind::Null:
        out += "null";
        return;
    case Kind::Bool:
        out += m_bool ? "true" : "false";
        return;
    case Kind::Number:
        // Written unchecked and unquoted, so text given to Number that is not a JSON number makes
        // the whole output invalid.
        out += m_text;
        return;
    case Kind::String:
        out += JsonString(m_text);
        return;
    case Kind::Array:
    case Kind::Object:
        break;
    }
    const bool object = m_kind == Kind::Object;
    out += object ? '{' : '[';
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (i > 0)
            out += ", ";
        if (object)
            out += JsonString(m_keys[i]) + ": ";
        m_items[i].WriteTo(out);
    }
    out += object ? '}' : ']';
}

namespace {

/// A reader of one JSON text, by recursive descent.
class Reader {
  public:
    explicit Reader(const std::string &text) : m_text(text) {}

    // The comma operator skips trailing white space before the end test: "1 " passes, "1 2" does
    // not.
    bool Document(Json &out) { return Value(out, 0) && (Space(), m_at == m_text.size()); }

  private:
    // Bounds the recursion, and so the stack that a hostile or broken text can use. The outermost
    // value has depth 0; one at depth 65 is refused.
    static constexpr int kDeepest = 64;

    void Space() {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' ||
                                        m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
    }
    bool Take(char c) {
        Space();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    // Compares a prefix only: "truex" matches here, and the x left over then fails in Document or
    // at the next Take. The cursor must not be past the end, or compare throws.
    bool Word(const char *word) {
        const std::string w = word;
        if (m_text.compare(m_at, w.size(), w) != 0)
            return false;
        m_at += w.size();
        return true;
    }
    bool Digits() {
        const size_t from = m_at;
        while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9')
            ++m_at;
        return m_at > from;
    }

    bool Value(Json &out, int depth) {
        if (depth > kDeepest)
            return false;
        Space();
        if (m_at >= m_text.size())
            return false;
        const char c = m_text[m_at];
        if (c == '{')
            return Object(out, depth);
        if (c == '[')
            return Array(out, depth);
        if (c == '"') {
            std::string text;
            if (!String(text))
                return false;
            out = Json::String(std::move(text));
            return true;
        }
        if (Word("true") || Word("false")) {
            // c is still the first character, which tells the two words apart.
            out = Json::Boolean(c == 't');
            return true;
        }
        if (Word("null")) {
            out = Json();
            return true;
        }
        // Whatever is left must be a number; a stray character such as ] fails there for want of a
        // digit.
        return Number(out);
    }

    bool Number(Json &out) {
        const size_t from = m_at;
        if (m_at < m_text.size() && m_text[m_at] == '-')
            ++m_at;
        // A leading zero stands alone: "01" is read as 0, and the 1 left over fails in the caller.
        if (m_at < m_text.size() && m_text[m_at] == '0')
            ++m_at;
        else if (!Digits())
            return false;
        // Steps over the point, then demands a digit, so "1." is refused.
        if (m_at < m_text.size() && m_text[m_at] == '.' && (++m_at, !Digits()))
            return false;
        if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
            ++m_at;
            if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-'))
                ++m_at;
            if (!Digits())
                return false;
        }
        out = Json::Number(m_text.substr(from, m_at - from));
        return true;
    }

    bool Hex4(uint32_t &value) {
        if (m_at + 4 > m_text.size())
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = m_text[m_at++];
            const int digit = h >= '0' && h <= '9'   ? h - '0'
                              : h >= 'a' && h <= 'f' ? h - 'a' + 10
                              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return false;
            // Each digit shifts the earlier ones up four bits: "00e9" gives 0xE9.
            value = value << 4 | static_cast<uint32_t>(digit);
        }
        return true;
    }

    // The lead byte tells the length and each following byte carries six bits: 0x20AC becomes E2
    // 82 AC.
    static void AppendUtf8(std::string &out, uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    /// A \u escape after its backslash and `u`, a surrogate pair joined.
    bool Unicode(std::string &out) {
        uint32_t code = 0;
        if (!Hex4(code))
            return false;
        // At the end of the text compare sees an empty string and does not match, so no bounds
        // test is needed.
        if (code >= 0xD800 && code < 0xDC00 && m_text.compare(m_at, 2, "\\u") == 0) {
            const size_t back = m_at;
            m_at += 2;
            uint32_t low = 0;
            if (Hex4(low) && low >= 0xDC00 && low < 0xE000)
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            else
                m_at = back; // a lone high surrogate, kept as it came
        }
        AppendUtf8(out, code);
        return true;
    }

    // The caller has checked that the cursor is on a quote; decoded text is appended to `out`.
    bool String(std::string &out) {
        ++m_at; // the opening quote
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"')
                return true;
            // A raw control character, such as a line break inside the quotes, must come escaped.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_at >= m_text.size())
                return false;
            const char e = m_text[m_at++];
            // Paired by index: n is at 5 in `from`, the line feed at 5 in `to`.
            const char *from = "\"\\/bfnrt", *to = "\"\\/\b\f\n\r\t";
            bool known = false;
            for (int i = 0; from[i] != '\0'; ++i)
                if (e == from[i]) {
                    out += to[i];
                    known = true;
                }
            if (!known && !(e == 'u' && Unicode(out)))
                return false;
        }
        // The text ended before the closing quote.
        return false;
    }

    bool Array(Json &out, int depth) {
        ++m_at;
        Json array = Json::Array();
        if (!Take(']')) {
            // A comma must be followed by another value, so "[1,]" fails.
            do {
                Json item;
                if (!Value(item, depth + 1))
                    return false;
                array.Push(std::move(item));
            } while (Take(','));
            if (!Take(']'))
                return false;
        }
        out = std::move(array);
        return true;
    }

    bool Object(Json &out, int depth) {
        ++m_at;
        Json object = Json::Object();
        if (!Take('}')) {
            do {
                std::string key;
                Json value;
                Space();
                // The order matters, as each call moves the cursor; String skips no white space
                // itself, hence Space before it.
                if (m_at >= m_text.size() || m_text[m_at] != '"' || !String(key) || !Take(':') ||
                    !Value(value, depth + 1))
                    return false;
                // A repeated key keeps its first place and takes the last value:
                // {"a":1,"b":2,"a":3} gives a 3, then b 2.
                object.Set(key, std::move(value));
            } while (Take(','));
            if (!Take('}'))
                return false;
        }
        out = std::move(object);
        return true;
    }

    // A reference, not a copy: the text must outlive the Reader.
    const std::string &m_text;
    size_t m_at = 0;
};

} // namespace

bool Json::Parse(const std::string &text, Json &out) {
    Json value;
    if (!Reader(text).Document(value))
        return false;
    // Reached only once the whole text has been accepted, which is what leaves `out` untouched on
    // failure.
    out = std::move(value);
    return true;
}
