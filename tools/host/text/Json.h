// JSON text for what the host prints and passes on: a string literal alone (JsonString), and a
// value that is built, written on one line and read back (Json), for documents such as the
// validator's results, which go from a check's child process to its parent, to --json and to the
// page in that one form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// `text` as a JSON string literal: quotes and backslashes escaped, control characters as \u.
/// Other bytes pass as they are.
std::string JsonString(const std::string &text);

/// A JSON value: null, a boolean, a number, a string, an array or an object whose members keep
/// the order they were set in. A number keeps the text it was made from or read as, so that a
/// writer chooses its digits ("0.125", "%.3f" seconds) and a reader loses none.
class Json {
  public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Json() = default; // null
    static Json Boolean(bool value);
    /// A number from its JSON text ("-0", "1.5e-45"), as written; the caller keeps it valid.
    static Json Number(std::string text);
    static Json Integer(uint64_t value);
    static Json String(std::string text);
    static Json Array();
    static Json Object();

    /// Appends to an array.
    Json &Push(Json value);
    /// Sets an object's member: in place where the key is there, else after the others.
    Json &Set(const std::string &key, Json value);

    Kind kind() const { return m_kind; }
    bool Is(Kind kind) const { return m_kind == kind; }
    bool BoolValue() const { return m_bool; }
    /// A string's text, or a number's.
    const std::string &Text() const { return m_text; }
    /// An array's elements, or an object's member values (in the order of Keys()).
    const std::vector<Json> &Items() const { return m_items; }
    const std::vector<std::string> &Keys() const { return m_keys; }
    /// An object's member, or null when there is none (or this is no object).
    const Json *Member(const std::string &key) const;

    /// The value as JSON text on one line: ", " between elements, ": " after a key, strings as
    /// JsonString writes them.
    std::string Write() const;
    void WriteTo(std::string &out) const;

    /// Reads `text`, one JSON value with nothing but white space around it, into `out`. False,
    /// with `out` as it was, for anything else (or nesting deeper than 64).
    static bool Parse(const std::string &text, Json &out);

  private:
    Kind m_kind = Kind::Null;
    bool m_bool = false;
    std::string m_text;              // a string's or a number's
    std::vector<std::string> m_keys; // an object's, one per item
    std::vector<Json> m_items;       // an array's elements, an object's values
};
