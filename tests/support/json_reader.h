#ifndef ORLIVANE_TEST_JSON_READER_H
#define ORLIVANE_TEST_JSON_READER_H

// Just enough JSON for the tables of cases the front doors share: objects, arrays, strings
// (with the common escapes), numbers, true, false and null.

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orlivane::test {

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    bool has(const std::string& key) const { return fields.count(key) > 0; }
    // The field, or a null value where there is none.
    const Json& operator[](const std::string& key) const;
    const Json& operator[](std::size_t i) const { return items.at(i); }
};

// Throws std::runtime_error, with the offset, for text that is not such JSON.
Json parseJson(const std::string& text);
Json readJsonFile(const std::string& path);

}  // namespace orlivane::test

#endif
