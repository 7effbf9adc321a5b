#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// Builds .fxb bytes field by field: a big-endian container, a little-endian chunk. It also
// records where each program-name head (marker and length byte) lies, so tests can tell
// which field a truncation falls in.
struct FxbBuilder
{
    std::vector<uint8_t> bytes;
    std::vector<std::pair<size_t, size_t>> nameHeads; // [begin, end) of each name's first 4 bytes

    FxbBuilder& raw(const char* text, size_t n)
    {
        bytes.insert(bytes.end(), text, text + n);
        return *this;
    }
    FxbBuilder& byte(uint8_t b)
    {
        bytes.push_back(b);
        return *this;
    }
    FxbBuilder& be32(uint32_t v)
    {
        for (int s = 24; s >= 0; s -= 8)
            bytes.push_back((uint8_t) (v >> s));
        return *this;
    }
    FxbBuilder& le32(uint32_t v)
    {
        for (int s = 0; s < 32; s += 8)
            bytes.push_back((uint8_t) (v >> s));
        return *this;
    }
    FxbBuilder& le16(uint32_t v)
    {
        bytes.push_back((uint8_t) v);
        bytes.push_back((uint8_t) (v >> 8));
        return *this;
    }
    FxbBuilder& f32(float f)
    {
        uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        return le32(u);
    }

    // The 160-byte container header; chunk size and byte size are not checked by readers.
    FxbBuilder& header(const char* magic = "CcnK", const char* bank = "FBCh")
    {
        raw(magic, 4).be32(0).raw(bank, 4).be32(2).raw("Vesk", 4).be32(1).be32(1).be32(0);
        bytes.insert(bytes.end(), 124, 0);
        return be32(0);
    }

    FxbBuilder& keys(const std::vector<uint32_t>& list)
    {
        le32(0x000D00CE).le32((uint32_t) list.size());
        for (auto k : list)
            le32(k);
        return *this;
    }

    // A string record of ASCII text; longForm writes length byte 255 and a 16-bit length.
    FxbBuilder& name(const std::string& text, bool longForm = false)
    {
        nameHeads.push_back({ bytes.size(), bytes.size() + 4 });
        return record(text, longForm);
    }
    FxbBuilder& record(const std::string& text, bool longForm = false)
    {
        byte(0xFF).byte(0xFE).byte(0xFF);
        if (longForm)
            byte(255).le16((uint32_t) text.size());
        else
            byte((uint8_t) text.size());
        for (char c : text)
            le16((uint8_t) c);
        return *this;
    }
    FxbBuilder& utf16Name(const std::vector<uint16_t>& units)
    {
        nameHeads.push_back({ bytes.size(), bytes.size() + 4 });
        byte(0xFF).byte(0xFE).byte(0xFF).byte((uint8_t) units.size());
        for (auto u : units)
            le16(u);
        return *this;
    }

    // A value block: type, count, values, the -1 word and an empty trailing record.
    FxbBuilder& floatBlock(const std::vector<float>& values)
    {
        le32(6).le32((uint32_t) values.size());
        for (float v : values)
            f32(v);
        return le32(0xFFFFFFFF).record("");
    }
    FxbBuilder& intBlock(const std::vector<int32_t>& values)
    {
        le32(0).le32((uint32_t) values.size());
        for (int32_t v : values)
            le32((uint32_t) v);
        return le32(0xFFFFFFFF).record("");
    }
};
