/*
 * A strict JSON reader for the tests: one document, UTF-8 without overlong
 * forms or surrogates, every control character escaped, and \u escapes
 * kept as the UTF-16 units they name, so that a text comes back exactly as
 * the probe had it.  Tests ask for fields by path ("encoder.outcome") and
 * compare what they hold, never the layout around them.
 */
#ifndef PELLORVANE_TEST_JSON_READER_H
#define PELLORVANE_TEST_JSON_READER_H

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace json
{

// Turns a text into a tree of Values by recursive descent, then lets a caller walk that tree by
// path and show what it finds. Parser keeps one position in the text, and its methods only move it
// forward, so the order in which they are called is the grammar. A failure at any depth comes back
// as false from Document, and the Value may then hold a half-built tree, so test the result before
// reading it. Texts are held as UTF-16 in the tree; Show passes them through Utf8 on the way out.
struct Value
{
    enum Kind { null, boolean, number, string, array, object } kind = null;
    std::u16string text; /* a string's units; a number's or a boolean's literal */
    std::vector<Value> items;
    std::vector<std::pair<std::u16string, Value>> members;

    // A linear search, so of duplicate names the first in the document wins. A Value that is not
    // an object has no members and gives null. The pointer leads into this tree and lasts no
    // longer than it does.
    const Value *Member(const char *name) const
    {
        // Widens char by char without decoding UTF-8, so the name asked for must be ASCII.
        std::u16string wanted(name, name + std::strlen(name));
        for (const auto &member : members)
            if (member.first == wanted)
                return &member.second;
        return nullptr;
    }

    /* A member below this one: "a.b.c", each step an object's member. */
    const Value *At(const std::string &path) const
    {
        const Value *value = this;
        // A missing step leaves value null and ends the walk. "encoder.outcome" looks up "encoder"
        // with start 0, then "outcome" with start 8. An empty path still makes one step, for the
        // member named "".
        for (std::size_t start = 0; value && start <= path.size();)
        {
            std::size_t dot = path.find('.', start);
            std::string name = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            value = value->Member(name.c_str());
            // The last step has to leave here: npos + 1 wraps to 0 and would start the path again.
            if (dot == std::string::npos)
                break;
            start = dot + 1;
        }
        return value;
    }
};

/* UTF-16 units as UTF-8; an unpaired surrogate as U+FFFD. */
inline std::string Utf8(const std::u16string &units)
{
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i)
    {
        unsigned code_point = units[i];
        // The high half is joined only when a low half follows, and ++i consumes that half. D83D
        // DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        if (code_point >= 0xd800 && code_point < 0xdc00 && i + 1 < units.size() && units[i + 1] >= 0xdc00 &&
            units[i + 1] < 0xe000)
            code_point = 0x10000 + ((code_point - 0xd800) << 10) + (units[++i] - 0xdc00u);
        else if (code_point >= 0xd800 && code_point < 0xe000)
            code_point = 0xfffd;
        if (code_point < 0x80)
            out += static_cast<char>(code_point);
        else if (code_point < 0x800)
        {
            out += static_cast<char>(0xc0 | code_point >> 6);
            out += static_cast<char>(0x80 | (code_point & 0x3f));
        }
        else if (code_point < 0x10000)
        {
            out += static_cast<char>(0xe0 | code_point >> 12);
            out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code_point & 0x3f));
        }
        else
        {
            out += static_cast<char>(0xf0 | code_point >> 18);
            out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code_point & 0x3f));
        }
    }
    return out;
}

/* What a field holds, for comparing and for messages: a string's text, a literal, or what it is. */
inline std::string Show(const Value *value)
{
    // An absent field and a JSON null show differently, but the string "null" shows like the
    // literal; check kind where that matters.
    if (!value)
        return "(absent)";
    switch (value->kind)
    {
    case Value::null:
        return "null";
    case Value::boolean:
    case Value::number:
    case Value::string:
        return Utf8(value->text);
    case Value::array:
        return "(an array of " + std::to_string(value->items.size()) + ")";
    case Value::object:
        return "(an object)";
    }
    return "";
}

// Holds a reference to the text, so the string must outlive the parser. The position is never
// reset: use one parser per document, with a fresh Value, since parsing appends to what the Value
// already holds.
class Parser
{
public:
    explicit Parser(const std::string &text) : text_(text) {}

    /* True when the text is one JSON value and nothing else but spaces and line ends. */
    bool Document(Value *value)
    {
        return ParseValue(value) && (Space(), at_ == text_.size());
    }

private:
    // Tabs and carriage returns are not skipped, so one between tokens makes the parse fail.
    void Space()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n'))
            ++at_;
    }
    // Moves the position only on a match, so another word can be tried at the same place. What
    // follows the word is not looked at: in "nullx" the x is left for the caller, which then finds
    // no comma, bracket or end.
    bool Literal(const char *word)
    {
        std::size_t length = std::strlen(word);
        if (text_.compare(at_, length, word) != 0)
            return false;
        at_ += length;
        return true;
    }
    // Reads exactly four digits of either case, giving 0 to 0xFFFF, which leaves -1 free to mean
    // failure. "00e9" runs 0, 0, 14, 233.
    int Hex()
    {
        int value = 0;
        for (int i = 0; i < 4; ++i, ++at_)
        {
            if (at_ >= text_.size())
                return -1;
            char c = text_[at_];
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
        }
        return value;
    }
    /* One UTF-8 sequence, strictly: no overlong forms, no surrogates, nothing past U+10FFFF. */
    bool CodePoint(std::u16string *out)
    {
        unsigned char lead = static_cast<unsigned char>(text_[at_++]);
        // Counts the continuation bytes; 9 marks a byte that cannot lead. C0 and C1 could only
        // begin overlong forms, and F5 upwards would pass U+10FFFF.
        unsigned count = lead < 0x80 ? 0 : lead >= 0xc2 && lead < 0xe0 ? 1 : lead >= 0xe0 && lead < 0xf0 ? 2 : lead >= 0xf0 && lead < 0xf5 ? 3 : 9;
        if (count == 9 || at_ + count > text_.size())
            return false;
        // The mask keeps the lead's payload: 5, 4 or 3 bits for one, two or three continuation
        // bytes. E2 82 AC gives 2, then 0x82, then 0x20AC.
        unsigned code_point = count == 0 ? lead : lead & (0x3fu >> count);
        for (unsigned i = 0; i < count; ++i)
        {
            unsigned char next = static_cast<unsigned char>(text_[at_++]);
            if ((next & 0xc0) != 0x80)
                return false;
            code_point = code_point << 6 | (next & 0x3fu);
        }
        // The smallest code point that needs each length, indexed by count; it catches the
        // overlong forms whose lead byte looks valid, such as E0 80 80.
        static const unsigned minimum[] = {0, 0x80, 0x800, 0x10000};
        if (code_point < minimum[count] || code_point > 0x10ffff || (code_point >= 0xd800 && code_point < 0xe000))
            return false;
        if (code_point < 0x20)
            return false; /* JSON escapes every control character */
        if (code_point >= 0x10000)
        {
            out->push_back(static_cast<char16_t>(0xd800 + ((code_point - 0x10000) >> 10)));
            out->push_back(static_cast<char16_t>(0xdc00 + ((code_point - 0x10000) & 0x3ff)));
        }
        else
            out->push_back(static_cast<char16_t>(code_point));
        return true;
    }
    bool String(std::u16string *out)
    {
        if (at_ >= text_.size() || text_[at_++] != '"')
            return false;
        while (at_ < text_.size() && text_[at_] != '"')
        {
            if (text_[at_] != '\\')
            {
                if (!CodePoint(out))
                    return false;
                continue;
            }
            if (++at_ >= text_.size())
                return false;
            char escape = text_[at_++];
            // Parallel tables: the character at an index in from stands for the one at the same
            // index in to, so a new escape must be added to both.
            static const char from[] = "\"\\/bfnrt", to[] = "\"\\/\b\f\n\r\t";
            const char *found = std::strchr(from, escape);
            if (escape == 'u')
            {
                int unit = Hex();
                if (unit < 0)
                    return false;
                // Stored without pairing, so an escaped lone surrogate is accepted although the
                // same one in raw UTF-8 is refused.
                out->push_back(static_cast<char16_t>(unit));
            }
            else if (found && escape)
                out->push_back(static_cast<char16_t>(to[found - from]));
            else
                return false;
        }
        // The loop stops at the closing quote or at the end of the text; only the quote counts as
        // success, and it is consumed here.
        return at_++ < text_.size();
    }
    bool ParseValue(Value *value)
    {
        // Bounds the recursion, and with it the stack: sixteen nested values pass, a seventeenth
        // fails. This return leaves depth_ raised, which does no harm because the whole parse
        // fails with it.
        if (++depth_ > 16)
            return false;
        Space();
        bool parsed = false;
        if (at_ >= text_.size())
            parsed = false;
        else if (text_[at_] == '"')
        {
            value->kind = Value::string;
            parsed = String(&value->text);
        }
        else if (text_[at_] == '{')
        {
            value->kind = Value::object;
            ++at_;
            Space();
            // An empty object ends here and skips the loop; ++at_ is never zero, so it only
            // consumes the brace.
            parsed = at_ < text_.size() && text_[at_] == '}' && ++at_;
            while (!parsed)
            {
                std::pair<std::u16string, Value> member;
                Space();
                if (!String(&member.first) || (Space(), at_ >= text_.size() || text_[at_++] != ':') ||
                    !ParseValue(&member.second))
                    break;
                value->members.push_back(std::move(member));
                Space();
                // After a comma the loop demands another member, so a trailing comma fails at the
                // key.
                if (at_ < text_.size() && text_[at_] == ',')
                    ++at_;
                else
                {
                    parsed = at_ < text_.size() && text_[at_++] == '}';
                    break;
                }
            }
        }
        else if (text_[at_] == '[')
        {
            value->kind = Value::array;
            ++at_;
            Space();
            parsed = at_ < text_.size() && text_[at_] == ']' && ++at_;
            while (!parsed)
            {
                Value item;
                // After a comma a closing bracket is no value, so "[1,]" fails here.
                if (!ParseValue(&item))
                    break;
                value->items.push_back(std::move(item));
                Space();
                if (at_ < text_.size() && text_[at_] == ',')
                    ++at_;
                else
                {
                    parsed = at_ < text_.size() && text_[at_++] == ']';
                    break;
                }
            }
        }
        else if (Literal("null"))
            parsed = true;
        else if (Literal("true") || Literal("false"))
        {
            value->kind = Value::boolean;
            // The last letter but one tells the words apart: u in "true", s in "false".
            value->text = text_[at_ - 2] == 'u' ? u"true" : u"false";
            parsed = true;
        }
        else
        {
            // Whatever matched nothing above lands here, and fails if no number character is
            // consumed. The literal is kept as written, so comparisons are by spelling: "1.0" is
            // not "1".
            value->kind = Value::number;
            std::size_t start = at_;
            // The second test of the character stops at a NUL, which strchr would report as found.
            while (at_ < text_.size() && std::strchr("-0123456789.", text_[at_]) && text_[at_])
                value->text += static_cast<char16_t>(text_[at_++]);
            parsed = at_ > start;
        }
        --depth_;
        return parsed;
    }

    const std::string &text_;
    std::size_t at_ = 0;
    int depth_ = 0;
};

} // namespace json

#endif
