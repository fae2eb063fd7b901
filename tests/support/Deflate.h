/*
 * Compresses a whole byte array with one zlib call, the window constant choosing between gzip,
 * zlib and raw deflate framing.
 */
#pragma once

#include <QByteArray>

#include <stdexcept>

#include <zlib.h>

namespace testing_support {

// zlib reads the wrapper from this number: with MAX_WBITS at 15, 31 means gzip, 15 zlib and -15 no
// header or trailer.
inline constexpr int kGzipWindow = MAX_WBITS + 16;
inline constexpr int kZlibWindow = MAX_WBITS;
inline constexpr int kRawDeflateWindow = -MAX_WBITS;

// `data` compressed in the wrapper `window` names; Z_FULL_FLUSH leaves the stream open after `data`.
inline QByteArray deflated(const QByteArray& data, int window, int flush = Z_FINISH) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("cannot deflate");
    }
    // The bound covers a finishing pass; the extra 64 bytes leave room for a flush marker.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, flush);
    out.truncate(out.size() - qsizetype(stream.avail_out));
    deflateEnd(&stream);
    return out;
}

} // namespace testing_support
