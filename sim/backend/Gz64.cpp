/*
 * Unpacks a form field in three stages, each fed by the one before: base64 to bytes, gzip to text,
 * text to JSON. The first stage that fails ends the work and leaves its reason in the result, with
 * no value. Inflation runs in fixed chunks so that the size cap is applied while the text grows.
 */
#include "sim/backend/Gz64.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <zlib.h>

#include "tools/extensions/Base64.h"
#include "tools/transmission/JsonAnswer.h"

namespace sim {

namespace {

struct InflateEnd {
    void operator()(z_stream* stream) const { inflateEnd(stream); }
};

// The text of one whole gzip stream, or the reason there is none.
std::optional<std::string> gunzipped(const std::vector<uint8_t>& bytes, std::size_t maxBytes, std::string& error) {
    z_stream stream{};
    // 16 + window bits: a gzip header and trailer, checked by zlib (CRC-32 and length).
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        error = "zlib could not start";
        return std::nullopt;
    }
    // Made only after inflateInit2 succeeded, so each return below frees zlib's state once.
    std::unique_ptr<z_stream, InflateEnd> guard(&stream);
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    char buffer[16384];
    int status = Z_OK;
    // Input cut short ends the loop too: with nothing left to read or write, inflate returns
    // Z_BUF_ERROR, not Z_OK.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) break;
        out.append(buffer, sizeof buffer - stream.avail_out);
        // Checked per chunk, so the text passes the cap by at most 16384 bytes before it is
        // dropped; exactly maxBytes is accepted.
        if (out.size() > maxBytes) {
            error = "inflates past " + std::to_string(maxBytes) + " bytes";
            return std::nullopt;
        }
    }
    if (status != Z_STREAM_END) {
        error = "is not one whole gzip stream";
        return std::nullopt;
    }
    // A second gzip member counts as left-over bytes as well, since inflate stops at the first
    // stream's end.
    if (stream.avail_in != 0) {
        error = "has bytes after its gzip stream";
        return std::nullopt;
    }
    return out;
}

}  // namespace

Gz64::Decoded Gz64::decode(std::string_view text, std::size_t maxBytes) {
    Decoded decoded;
    auto bytes = tools::Base64::decode(text);
    if (!bytes || bytes->empty()) {
        decoded.error = "is not base64";
        return decoded;
    }
    auto plain = gunzipped(*bytes, maxBytes, decoded.error);
    if (!plain) return decoded;
    auto read = tools::JsonAnswer::read(*plain);
    if (!read.value) {
        decoded.error = "is not JSON (" + read.error + ")";
        return decoded;
    }
    decoded.value = std::move(read.value);
    return decoded;
}

}  // namespace sim
