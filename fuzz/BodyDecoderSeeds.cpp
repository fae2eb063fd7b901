/*
 * Writes the starting inputs for the body decoder: one event-stream text compressed in several
 * framings, then cut, damaged or joined so that success and failure paths both have a sample. Each
 * seed is a coding byte followed by output of deflated, whose window-bits argument picks the zlib
 * framing.
 */
#include "BodyDecoderSeeds.h"

#include "support/Deflate.h"

#include <zlib.h>

#include <stdexcept>

namespace {

constexpr int kGzip = MAX_WBITS + 16;
constexpr int kZlib = MAX_WBITS;
constexpr int kRawDeflate = -MAX_WBITS;
using testing_support::deflated;

// Built by count and value, because a QByteArray made from the literal "\0" would be empty and the
// seed would lose its coding byte.
const QByteArray kDeflate(1, '\0');
const QByteArray kGzipCoding(1, '\1');

// Needs a non-empty array. In gzip the last byte belongs to the stored length, so the checksum
// before it still matches; in zlib it belongs to the checksum itself.
QByteArray withLastByteFlipped(QByteArray bytes) {
    bytes.back() = char(bytes.back() ^ 1);
    return bytes;
}

} // namespace

void writeBodyDecoderSeeds(const SeedWriter& write) {
    const QString target = QStringLiteral("body_decoder");
    const QByteArray text =
        QByteArray("id: 7\nevent: call.updated\ndata: {\"state\":\"ringing\"}\n\n").repeated(40);
    // The low three bits of 0xff announce a final block of the reserved type 3, which inflate
    // rejects. It follows a full flush, which ends on a byte boundary, so these bits are read as a
    // block header after good output.
    const QByteArray invalidBlock("\xff", 1);

    write(target, QStringLiteral("gzip"), kGzipCoding + deflated(text, kGzip));
    write(target, QStringLiteral("gzip_two_members"),
          kGzipCoding + deflated(text.left(100), kGzip) + deflated(text.mid(100), kGzip));
    write(target, QStringLiteral("gzip_wrong_length"),
          kGzipCoding + withLastByteFlipped(deflated(text, kGzip)));
    write(target, QStringLiteral("gzip_expanding"), kGzipCoding + deflated(QByteArray(4 << 20, 'a'), kGzip));
    write(target, QStringLiteral("zlib"), kDeflate + deflated(text, kZlib));
    write(target, QStringLiteral("zlib_wrong_checksum"),
          kDeflate + withLastByteFlipped(deflated(text, kZlib)));
    write(target, QStringLiteral("zlib_broken_after_output"),
          kDeflate + deflated(text, kZlib, Z_FULL_FLUSH) + invalidBlock);
    write(target, QStringLiteral("raw_deflate"), kDeflate + deflated(text, kRawDeflate));
    write(target, QStringLiteral("raw_deflate_flushed"),
          kDeflate + deflated(text, kRawDeflate, Z_FULL_FLUSH));
    write(target, QStringLiteral("raw_deflate_broken_after_output"),
          kDeflate + deflated(text, kRawDeflate, Z_FULL_FLUSH) + invalidBlock);
    // Fails both ways: 0x6865 is no multiple of 31, so it is no zlib header, and as a raw stored
    // block its length and complement bytes don't match.
    write(target, QStringLiteral("neither"), kDeflate + QByteArray("hello"));
}
