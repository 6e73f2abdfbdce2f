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

// Quotes a text for a message: "name", with control characters escaped.
inline std::string inQuotes(const std::string& s)
{
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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
