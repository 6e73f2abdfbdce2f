// Strict reading of the host's JSON files (descriptions, patches): every access names the entry it
// reads ("instances[2].dsp", "outputs[0].file"), so that a problem can be reported where it is.
// A wrong type, a missing member or an unknown key throws JsonProblem; the file readers catch it
// and put the file name in front.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>

namespace qvh
{

class JsonProblem : public std::runtime_error
{
public:
    JsonProblem(const std::string& entry, const std::string& problem)
        : std::runtime_error(entry.empty() ? problem : entry + ": " + problem)
    {
    }
};

// The length of the well-formed UTF-8 sequence at s[i] (1 to 4), or 0 when the byte there
// does not begin one (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
inline size_t utf8SequenceAt(const std::string& s, size_t i)
{
    const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    if (c < 0x80)
        return 1;
    const size_t n = c >= 0xC2 && c <= 0xDF   ? 2
                     : c >= 0xE0 && c <= 0xEF ? 3
                     : c >= 0xF0 && c <= 0xF4 ? 4
                                              : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k)
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
    const unsigned char d = at(i + 1);
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) ||
        (c == 0xF4 && d > 0x8F))
        return 0;
    return n;
}

// Quotes a text for a message: "name", with control characters escaped, and every byte that is
// not part of UTF-8 shown as \xNN, so that a name is printed as the bytes it is.
inline std::string inQuotes(const std::string& s)
{
    const auto quoted = [](const std::string& utf8)
    { return nlohmann::json(utf8).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
    std::string out, run;
    for (size_t i = 0; i < s.size();)
    {
        const size_t n = utf8SequenceAt(s, i);
        if (n > 0)
        {
            run.append(s, i, n);
            i += n;
            continue;
        }
        const std::string q = quoted(run);
        out += q.substr(1, q.size() - 2);
        run.clear();
        static const char hex[] = "0123456789ABCDEF";
        const unsigned char b = static_cast<unsigned char>(s[i++]);
        out += std::string("\\x") + hex[b >> 4] + hex[b & 15];
    }
    return out.empty() ? quoted(run) : "\"" + out + quoted(run).substr(1);
}

class JsonEntry
{
public:
    JsonEntry(const nlohmann::json& value, std::string path)
        : value_(&value), path_(std::move(path))
    {
    }

    const nlohmann::json& json() const { return *value_; }
    const std::string& path() const { return path_; }
    [[noreturn]] void fail(const std::string& problem) const { throw JsonProblem(path_, problem); }

    // The path of member `key` of this entry: a.b for plain names, a["File Name"] otherwise.
    std::string memberPath(const std::string& key) const
    {
        bool plain = !key.empty();
        for (char c : key)
            plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '_');
        if (plain)
            return path_.empty() ? key : path_ + "." + key;
        return path_ + "[" + inQuotes(key) + "]";
    }

    // --- objects ---
    void requireObject() const
    {
        if (!value_->is_object())
            fail("must be an object");
    }
    // Requires an object whose keys are all among `keys`.
    void allowOnly(std::initializer_list<const char*> keys) const
    {
        requireObject();
        for (auto it = value_->begin(); it != value_->end(); ++it)
        {
            bool known = false;
            for (const char* k : keys)
                known = known || it.key() == k;
            if (!known)
                throw JsonProblem(memberPath(it.key()), "unknown key");
        }
    }
    bool has(const char* key) const { return value_->is_object() && value_->contains(key); }
    std::optional<JsonEntry> get(const char* key) const
    {
        requireObject();
        auto it = value_->find(key);
        if (it == value_->end())
            return std::nullopt;
        return JsonEntry(*it, memberPath(key));
    }
    JsonEntry at(const char* key) const
    {
        auto e = get(key);
        if (!e)
            fail(std::string("missing \"") + key + "\"");
        return *e;
    }

    // --- arrays ---
    size_t arraySize() const
    {
        if (!value_->is_array())
            fail("must be an array");
        return value_->size();
    }
    JsonEntry operator[](size_t i) const
    {
        return JsonEntry((*value_)[i], path_ + "[" + std::to_string(i) + "]");
    }

    // --- scalars ---
    std::string str() const
    {
        if (!value_->is_string())
            fail("must be a string");
        return value_->get<std::string>();
    }
    bool boolean() const
    {
        if (!value_->is_boolean())
            fail("must be true or false");
        return value_->get<bool>();
    }
    double number() const
    {
        if (!value_->is_number())
            fail("must be a number");
        return value_->get<double>();
    }
    int64_t integer(int64_t lo, int64_t hi) const
    {
        if (!value_->is_number_integer())
            fail("must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi));
        const bool big =
            value_->is_number_unsigned() && value_->get<uint64_t>() > uint64_t(INT64_MAX);
        const int64_t v = big ? INT64_MAX : value_->get<int64_t>();
        if (big || v < lo || v > hi)
            fail("must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi));
        return v;
    }

private:
    const nlohmann::json* value_;
    std::string path_;
};

} // namespace qvh
