/*
 * Decides whether bytes are a drawing that may be decoded, and hands back the plain XML. read()
 * inflates a gzip stream or takes the bytes as they are, within kMaximumBytes, then passes them
 * through looksLikeSvg() and isSafe(). The latter runs a Checker, which parses the document once,
 * refusing addresses that lead outside it and noting elements, ids and references by index, and
 * afterwards counts what the root draws with references followed. Pictures embedded in the drawing
 * are priced by embeddedPictureBytes(), which takes no drawing inside a drawing.
 */
#include "picture/SafeSvg.h"

#include "picture/PictureHeader.h"

#include <QHash>
#include <QIODevice>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <zlib.h>

#include <vector>

namespace SafeSvg {

namespace {

bool isGzip(const QByteArray& head) {
    return head.startsWith("\x1f\x8b");
}

// The inflated stream `device` holds, none once it inflates past kMaximumBytes or is broken.
std::optional<QByteArray> inflated(QIODevice& device) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer, not a bare zlib
    // stream. Once this succeeds, every way out has to call inflateEnd().
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        return std::nullopt;
    }
    QByteArray out;
    char buffer[1 << 16];
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        const QByteArray in = device.read(1 << 16);
        if (in.isEmpty()) {
            break;
        }
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        stream.avail_in = uInt(in.size());
        while (stream.avail_in > 0 && status != Z_STREAM_END) {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            status = inflate(&stream, Z_NO_FLUSH);
            // Z_BUF_ERROR only means that no progress was possible, so it is no failure; the check
            // below leaves the inner loop for more input when nothing was made either.
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                inflateEnd(&stream);
                return std::nullopt;
            }
            const qsizetype made = qsizetype(sizeof buffer - stream.avail_out);
            // Checked before appending, so a small stream that inflates enormously costs at most
            // one 64 KiB buffer beyond the limit.
            if (out.size() + made > kMaximumBytes) {
                inflateEnd(&stream);
                return std::nullopt;
            }
            out.append(buffer, made);
            if (status == Z_BUF_ERROR && made == 0) {
                break;
            }
        }
    }
    inflateEnd(&stream);
    return out;
}

// Every url(...) in `value` names an element of the document.
bool urlsAreInside(const QString& value) {
    // Captures the first character after the bracket, blanks and an optional quote: url('#a')
    // gives "#" and passes, url(http:) gives "h", and an empty url() gives nothing, so both of
    // these are refused.
    static const QRegularExpression url(QStringLiteral(R"(url\s*\(\s*['"]?\s*([^'"\s)]?))"),
                                        QRegularExpression::CaseInsensitiveOption);
    for (auto match = url.globalMatch(value); match.hasNext();) {
        if (match.next().captured(1) != QLatin1String("#")) {
            return false;
        }
    }
    return true;
}

// The bytes of a picture embedded as a data: address, none for any other address or encoding.
std::optional<QByteArray> embedded(const QString& address) {
    const qsizetype comma = address.indexOf(QLatin1Char(','));
    if (!address.startsWith(QLatin1String("data:"), Qt::CaseInsensitive) || comma < 0) {
        return std::nullopt;
    }
    const QString kind = address.left(comma);
    const QByteArray data = address.mid(comma + 1).toLatin1();
    if (kind.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive)) {
        // Percent signs are undone first, since base64 may itself be escaped: %2B has to become +
        // before it is decoded.
        return QByteArray::fromBase64(QByteArray::fromPercentEncoding(data));
    }
    return QByteArray::fromPercentEncoding(data);
}

struct Element {
    std::vector<int> children;
    QString uses; // the id a <use> draws again
};

// Good for one document: the members fill up during check() and are not cleared, so isSafe() makes
// a new one each time.
class Checker {
public:
    bool check(const QByteArray& document);

private:
    bool element(QXmlStreamReader& reader, int index);
    // How many elements `index` draws, its references followed; -1 past the limit or in a loop.
    qint64 drawn(int index, int depth);

    // In document order, the root at 0; children and ids refer to elements by index, which stays
    // right when the vector grows.
    std::vector<Element> m_elements;
    QHash<QString, int> m_ids;
    // Per element: 0 not counted yet, -1 being counted or refused, otherwise the finished count.
    std::vector<qint64> m_drawn;
    qint64 m_embeddedBytes = 0;
};

bool Checker::element(QXmlStreamReader& reader, int index) {
    const QStringView name = reader.name();
    for (const QXmlStreamAttribute& attribute : reader.attributes()) {
        const QString value = attribute.value().toString().trimmed();
        if (!urlsAreInside(value)) {
            return false;
        }
        if (attribute.name() == QLatin1String("id")) {
            m_ids.insert(value, index);
        }
        // name() leaves out the namespace prefix, so xlink:href is checked as well as href.
        if (attribute.name() != QLatin1String("href")) {
            continue;
        }
        if (value.startsWith(QLatin1Char('#'))) {
            if (name == QLatin1String("use")) {
                m_elements[size_t(index)].uses = value.mid(1);
            }
            continue;
        }
        // A link is only followed by a person's click, which a picture never gets.
        if (name == QLatin1String("a")) {
            continue;
        }
        const std::optional<QByteArray> picture =
            name == QLatin1String("image") ? embedded(value) : std::nullopt;
        const std::optional<qint64> bytes = picture ? embeddedPictureBytes(*picture) : std::nullopt;
        // Reached by any address not starting with # outside a link: only an image whose data:
        // address holds a raster picture of known cost gets past.
        if (!bytes) {
            return false;
        }
        m_embeddedBytes += *bytes;
        if (m_embeddedBytes > kMaximumEmbeddedBytes) {
            return false;
        }
    }
    return true;
}

qint64 Checker::drawn(int index, int depth) {
    // The reference stays good through the recursion because m_drawn is sized beforehand and not
    // resized here.
    qint64& known = m_drawn[size_t(index)];
    if (known != 0) {
        return known; // -1 while it is being counted: a loop
    }
    if (depth > kMaximumDepth) {
        return -1;
    }
    known = -1;
    qint64 total = 1;
    const Element& element = m_elements[size_t(index)];
    std::vector<int> inner = element.children;
    if (!element.uses.isEmpty()) {
        if (const auto target = m_ids.constFind(element.uses); target != m_ids.constEnd()) {
            inner.push_back(*target);
        }
    }
    // Counts multiply through references: a group of 10 shapes draws 11, a <use> of it 12, and a
    // group of ten such uses 121. Stopping at kMaximumElements keeps the sum small, and remembered
    // counts spare walking a shared group again.
    for (const int child : inner) {
        const qint64 count = drawn(child, depth + 1);
        if (count < 0) {
            return -1;
        }
        total += count;
        if (total > kMaximumElements) {
            return -1;
        }
    }
    known = total;
    return total;
}

bool Checker::check(const QByteArray& document) {
    QXmlStreamReader reader(document);
    std::vector<int> open;
    bool inStyle = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        // A DTD could declare entities that expand, and a processing instruction can name a
        // stylesheet. The XML declaration is reported as StartDocument, so it passes.
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
        case QXmlStreamReader::ProcessingInstruction:
        case QXmlStreamReader::Invalid:
            return false;
        case QXmlStreamReader::StartElement: {
            if (qint64(m_elements.size()) >= kMaximumElements || open.size() >= size_t(kMaximumDepth)) {
                return false;
            }
            const int index = int(m_elements.size());
            // The entry has to exist before element() runs, which writes the reference into it.
            m_elements.emplace_back();
            if (!open.empty()) {
                m_elements[size_t(open.back())].children.push_back(index);
            }
            open.push_back(index);
            inStyle = reader.name() == QLatin1String("style");
            if (!element(reader, index)) {
                return false;
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            open.pop_back();
            inStyle = false;
            break;
        case QXmlStreamReader::Characters:
            if (inStyle && (reader.text().contains(QLatin1String("@import"), Qt::CaseInsensitive) ||
                            !urlsAreInside(reader.text().toString()))) {
                return false;
            }
            break;
        default:
            break;
        }
    }
    if (reader.hasError() || m_elements.empty()) {
        return false;
    }
    // Counting waits for the end of the parse, as a <use> may name an id that comes later.
    // Starting from the root reaches every element.
    m_drawn.assign(m_elements.size(), 0);
    return drawn(0, 0) > 0;
}

} // namespace

bool looksLikeSvg(const QByteArray& head) {
    // Two bytes are enough here because nothing is inflated yet; read() asks again with the
    // inflated text.
    if (isGzip(head)) {
        return true;
    }
    const QByteArray text = head.startsWith("\xef\xbb\xbf") ? head.mid(3).trimmed() : head.trimmed();
    return text.startsWith('<') && text.contains("<svg");
}

bool isSafe(const QByteArray& document) {
    return Checker().check(document);
}

std::optional<QByteArray> read(QIODevice& device, qint64 start) {
    if (!device.seek(start)) {
        return std::nullopt;
    }
    std::optional<QByteArray> document;
    if (isGzip(device.peek(2))) {
        document = inflated(device);
    } else {
        // One byte more than allowed tells a document that is too long from one of exactly
        // kMaximumBytes.
        document = device.read(kMaximumBytes + 1);
        if (document->size() > kMaximumBytes) {
            return std::nullopt;
        }
    }
    if (!document || !looksLikeSvg(document->left(4096)) || !isSafe(*document)) {
        return std::nullopt;
    }
    return document;
}

} // namespace SafeSvg
