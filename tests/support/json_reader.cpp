/*
 * Parses JSON by recursive descent into a tree of Json values. Reader walks the text once with a
 * single offset: next looks at the first character of a value, picks its kind and calls itself for
 * nested ones, and a mismatch throws with the offset reached. parseJson runs a Reader over the
 * whole text, and readJsonFile loads a file and hands it on. The tree owns copies of its strings,
 * so the text can go once parsing ends.
 */
#include "json_reader.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orlivane::test {

namespace {

class Reader {
public:
    explicit Reader(const std::string& text) : s_(text) {}

    Json document() {
        Json value = next();
        space();
        if (at_ != s_.size()) fail("text after the value");
        return value;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(at_));
    }
    void space() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t')) ++at_;
    }
    // Skips white space even when it then returns false; the offset passes c only on a match.
    bool take(char c) {
        space();
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c)) fail(std::string("expected '") + c + "'");
    }
    // Doesn't skip space itself, so next does that first. Text shorter than the word simply
    // compares unequal.
    bool word(const char* w) {
        const std::string t(w);
        if (s_.compare(at_, t.size(), t) != 0) return false;
        at_ += t.size();
        return true;
    }
    std::string string() {
        expect('"');
        std::string out;
        while (at_ < s_.size() && s_[at_] != '"') {
            char c = s_[at_++];
            if (c == '\\') {
                if (at_ >= s_.size()) fail("cut escape");
                const char e = s_[at_++];
                if (e == 'u') {
                    if (at_ + 4 > s_.size()) fail("cut escape");
                    const long code = std::strtol(s_.substr(at_, 4).c_str(), nullptr, 16);
                    at_ += 4;
                    if (code >= 0x80) fail("only ASCII escapes");
                    c = static_cast<char>(code);
                } else {
                    // Parallel lists: the letter's position in the first picks the character in
                    // the second, so n at index 5 gives a newline. Both must keep the same order.
                    const std::string from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
                    const std::size_t i = from.find(e);
                    if (i == std::string::npos) fail("bad escape");
                    c = to[i];
                }
            }
            out += c;
        }
        // The loop also stops at the end of the text, and this is where an unclosed string fails.
        expect('"');
        return out;
    }
    Json next() {
        space();
        if (at_ >= s_.size()) fail("no value");
        Json v;
        const char c = s_[at_];
        if (c == '{') {
            v.kind = Json::Object;
            ++at_;
            // The empty object is handled first because the loop demands a key. For the same
            // reason a comma before the closing brace is an error.
            if (take('}')) return v;
            do {
                space();
                const std::string key = string();
                expect(':');
                // A repeated key keeps its last value.
                v.fields[key] = next();
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            v.kind = Json::Array;
            ++at_;
            if (take(']')) return v;
            do v.items.push_back(next());
            while (take(','));
            expect(']');
        } else if (c == '"') {
            v.kind = Json::String;
            v.text = string();
        } else if (word("true") || word("false")) {
            v.kind = Json::Bool;
            // The offset is already past the word, so its last two letters tell true (ue) from
            // false (se).
            v.boolean = s_[at_ - 1] == 'e' && s_[at_ - 2] == 'u';
        } else if (word("null")) {
            v.kind = Json::Null;
        } else {
            char* end = nullptr;
            v.kind = Json::Number;
            v.number = std::strtod(s_.c_str() + at_, &end);
            if (end == s_.c_str() + at_) fail("no value");
            at_ = static_cast<std::size_t>(end - s_.c_str());
        }
        return v;
    }

    // Only a reference: the text must outlive the Reader.
    const std::string& s_;
    std::size_t at_ = 0;
};

}  // namespace

const Json& Json::operator[](const std::string& key) const {
    // One shared null value serves every missing key, so lookups can be chained: a missing field's
    // own fields are missing too, and nothing throws.
    static const Json none;
    const auto found = fields.find(key);
    return found == fields.end() ? none : found->second;
}

Json parseJson(const std::string& text) { return Reader(text).document(); }

Json readJsonFile(const std::string& path) {
    // Binary mode keeps line ends as they are, so error offsets match the file's bytes.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream all;
    all << in.rdbuf();
    return parseJson(all.str());
}

}  // namespace orlivane::test
