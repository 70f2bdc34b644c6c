#pragma once
// A minimal JSON writer for one-line objects.

#include <cstdint>
#include <optional>
#include <string>

// The text as a JSON string literal, quotes included (UTF-8 passes through; control
// characters and invalid bytes are escaped).
std::string JsonString(const std::string& text);

// CRC-32 (zlib's) of the bytes as 8 lower-case hex digits.
std::string Crc32Hex(const void* data, std::size_t size);

// Builds "{...}" from fields added in order.
class JsonObject {
public:
    JsonObject& Raw(const std::string& key, const std::string& rawValue);
    JsonObject& Str(const std::string& key, const std::string& value) { return Raw(key, JsonString(value)); }
    JsonObject& Int(const std::string& key, long long value) { return Raw(key, std::to_string(value)); }
    JsonObject& Bool(const std::string& key, bool value) { return Raw(key, value ? "true" : "false"); }
    JsonObject& Null(const std::string& key) { return Raw(key, "null"); }
    std::string Text() const { return "{" + FBody + "}"; }

private:
    std::string FBody;
};

// Builds "[...]" from raw values.
class JsonArray {
public:
    JsonArray& Add(const std::string& rawValue)
    {
        FBody += (FBody.empty() ? "" : ",") + rawValue;
        return *this;
    }
    std::string Text() const { return "[" + FBody + "]"; }

private:
    std::string FBody;
};
