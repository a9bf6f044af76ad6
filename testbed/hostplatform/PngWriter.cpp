// Frames as PNG files, for a person to look at what a test drew. The image
// data goes in stored (uncompressed) deflate blocks, so no zlib is needed.

#include "hostplatform/Graphics.h"

#include <algorithm>
#include <cstdio>

namespace hostplatform {

namespace {

using Bytes = std::vector<unsigned char>;

const size_t STORED_BLOCK_MAX = 65535;

uint32_t Crc32(const Bytes& bytes, size_t from) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = from; i < bytes.size(); ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

uint32_t Adler32(const Bytes& bytes) {
    const uint32_t MODULUS = 65521;
    uint32_t a = 1;
    uint32_t b = 0;
    for (unsigned char byte : bytes) {
        a = (a + byte) % MODULUS;
        b = (b + a) % MODULUS;
    }
    return (b << 16) | a;
}

void PutBigEndian(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<unsigned char>(value >> shift));
    }
}

void PutChunk(Bytes& out, const char* type, const Bytes& data) {
    PutBigEndian(out, static_cast<uint32_t>(data.size()));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBigEndian(out, Crc32(out, typeAt));
}

// A zlib stream of stored blocks holding `raw`.
Bytes StoredZlib(const Bytes& raw) {
    Bytes out = {0x78, 0x01};
    size_t at = 0;
    do {
        const size_t length = std::min(STORED_BLOCK_MAX, raw.size() - at);
        const bool last = at + length == raw.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<unsigned char>(length));
        out.push_back(static_cast<unsigned char>(length >> 8));
        out.push_back(static_cast<unsigned char>(~length));
        out.push_back(static_cast<unsigned char>(~length >> 8));
        out.insert(out.end(), raw.begin() + at, raw.begin() + at + length);
        at += length;
    } while (at < raw.size());
    PutBigEndian(out, Adler32(raw));
    return out;
}

} // namespace

bool WritePng(const Frame& frame, const std::string& path) {
    const unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const unsigned char BIT_DEPTH = 8;
    const unsigned char TRUE_COLOUR = 2;
    Bytes png(SIGNATURE, SIGNATURE + sizeof SIGNATURE);

    Bytes header;
    PutBigEndian(header, static_cast<uint32_t>(frame.width));
    PutBigEndian(header, static_cast<uint32_t>(frame.height));
    header.insert(header.end(), {BIT_DEPTH, TRUE_COLOUR, 0, 0, 0});
    PutChunk(png, "IHDR", header);

    // Each row: filter type 0 (none), then red, green, blue per pixel.
    Bytes raw;
    for (int y = 0; y < frame.height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < frame.width; ++x) {
            const uint32_t pixel = frame.At(x, y);
            raw.push_back(static_cast<unsigned char>(pixel >> 16));
            raw.push_back(static_cast<unsigned char>(pixel >> 8));
            raw.push_back(static_cast<unsigned char>(pixel));
        }
    }
    PutChunk(png, "IDAT", StoredZlib(raw));
    PutChunk(png, "IEND", Bytes());

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    return std::fclose(file) == 0 && written;
}

} // namespace hostplatform
