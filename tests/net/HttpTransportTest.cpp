/*
 * Tests the HTTP/1.1 transport beneath the session: how long and how large a head may be, which
 * answers are refused, where a body ends, when a connection is used again, and TLS verification.
 * Most tests write raw bytes through fake.rawStream or hold an answer back, then check the outcome
 * and whether the client closed the connection. A second request often follows, to show that one
 * bad answer does not block the session. Tables of rows feed the parameterised tests. Time limits
 * run on `clock`, while memory and TLS are checked against the real process and a real local
 * socket.
 */
#include "net/HttpConnection.h"
#include "net/HttpConnectionPool.h"

#include "HttpSessionFixture.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <vector>

namespace {

class HttpTransportTest : public HttpSessionFixture {
protected:
    // Another request of the session, answered at once: the session is not held.
    void expectAnotherRequestGoesThrough() {
        auto other = run(http.send(get("/mobile/data"), {}), 5000);
        // The message shows the error's code, or 0 when the failure is not a UrlError.
        ASSERT_TRUE(other.ok()) << (other.errorAs<UrlError>() ? other.errorAs<UrlError>()->code() : 0);
        EXPECT_EQ(other.value->status, 200);
    }

    // Runs the event loop through a whole exchange that shares nothing with `http`.
    void roundTripOnAnotherSession() {
        // The other session has its own connections, so this gives the sockets of `http` time to
        // move without using or freeing any of them.
        const auto other = anotherSession();
        ASSERT_TRUE(run(other->send(get("/mobile/data"), {}), 5000).ok());
    }
};

// --- heads that never end ------------------------------------------------------------------------

struct EndlessHeadCase {
    // `start` opens a header field whose value is then fed in pieces until `valueBytes` have been
    // sent.
    const char* name;
    QByteArray start;  // then 'v' bytes flowing as fast as the client reads them
    qint64 valueBytes; // how many before the head ends
};

void PrintTo(const EndlessHeadCase& row, std::ostream* out) {
    *out << row.name;
}

// The first row cannot reach its end in practice. The second would become a valid answer with the
// body "ok" after 128 MiB, so a client that merely buffered it would report success and fail the
// test.
const EndlessHeadCase kEndlessHeads[] = {
    {"EndlessHeaderLine", "HTTP/1.1 200 OK\r\nX-Endless: ", std::numeric_limits<qint64>::max()},
    {"HeaderValueOf128MiB", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Huge: ", qint64(128) * 1024 * 1024},
};

// Resident memory of this process, in bytes.
qint64 residentBytes() {
    // The second field of statm is the number of resident pages. With 4096-byte pages, 1200 of
    // them give 4915200 bytes.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        // Where the file cannot be read each measurement is 0, so the growth computed from them is
        // 0 too.
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

class HttpEndlessHeadTest : public HttpTransportTest,
                            public ::testing::WithParamInterface<EndlessHeadCase> {};

// The head fails its own request at the size bound, long before it would end, and its connection
// closes; a request sent meanwhile and one sent afterwards go through with no time passing.
TEST_P(HttpEndlessHeadTest, HeadFailsAtItsSizeBoundAndHoldsNoOtherRequest) {
    auto raw = fake.rawStream("GET", "/head");
    auto held = start(http.send(get("/head"), {}));
    ASSERT_TRUE(raw.waitForArrival());
    raw.write(GetParam().start);
    // Taken before the value begins to flow, so the later comparison measures growth and not the
    // size of the test program.
    const qint64 residentBefore = residentBytes();
    qint64 residentPeak = residentBefore;
    qint64 sent = 0;
    // Runs on each poll of the wait below: it samples memory, then sends one more piece if the
    // client is keeping up.
    const auto flowing = [&] {
        residentPeak = std::max(residentPeak, residentBytes());
        // Holding back at 64 KiB unsent keeps the sender's backlog under about 128 KiB, so `sent`
        // stays close to what the client has really taken.
        if (raw.isClientGone() || raw.unsentBytes() >= 64 * 1024 || sent >= GetParam().valueBytes) {
            return;
        }
        // The last piece is cut to what is left. For 128 MiB that comes to 2048 pieces of exactly
        // 64 KiB.
        const qint64 piece = std::min<qint64>(64 * 1024, GetParam().valueBytes - sent);
        sent += piece;
        // The blank line that ends the head goes out only with the last piece, followed by the two
        // body bytes that Content-Length promised.
        raw.write(QByteArray(piece, 'v') + (sent == GetParam().valueBytes ? "\r\n\r\nok" : ""));
    };

    auto meanwhile = start(http.send(get("/mobile/data"), {}));
    // The predicate does work besides testing: without the call to flowing() no more of the head
    // would be sent and the bound would not be reached.
    ASSERT_TRUE(waitUntil(
        [&] {
            flowing();
            return meanwhile->finished && held->finished;
        },
        5000));
    ASSERT_TRUE(meanwhile->ok());
    ASSERT_TRUE(held->errorAs<UrlError>());
    EXPECT_TRUE(held->errorAs<UrlError>()->isConnectionLost()) << held->errorAs<UrlError>()->code();
    EXPECT_TRUE(raw.waitForClientGone());
    EXPECT_LT(sent, qint64(1024) * 1024); // the client stopped reading right past the bound
    // Far less than the 128 MiB of the second row, so a client that kept the whole value would go
    // past it.
    EXPECT_LT(residentPeak - residentBefore, qint64(16) * 1024 * 1024);
    expectAnotherRequestGoesThrough();
    EXPECT_EQ(http.requestsInFlight(), 0);
}

INSTANTIATE_TEST_SUITE_P(Heads, HttpEndlessHeadTest, ::testing::ValuesIn(kEndlessHeads),
                         [](const auto& info) { return std::string(info.param.name); });

// A head that has begun must end within ten seconds, however long the request's own time-out is.
TEST_F(HttpTransportTest, HeadThatStallsAfterItsFirstBytesFailsAfterTenSecondsAndClosesItsConnection) {
    auto raw = fake.rawStream("GET", "/head");
    auto request = get("/head");
    // Far above ten seconds, so a failure at the tenth can only come from the limit on the head.
    request.timeout = 120s;
    auto held = start(http.send(request, {}));
    ASSERT_TRUE(raw.waitForArrival());
    raw.write("HTTP/1.1 200 OK\r\nX-Slow: ");
    // This only says that the bytes have left the server. The exchange after it turns the event
    // loop so that the client can read them, and the ten seconds count from that moment.
    ASSERT_TRUE(waitUntil([&] { return raw.unsentBytes() == 0; }));
    expectAnotherRequestGoesThrough(); // lets the first bytes reach the client meanwhile

    clock.advance(9s);
    EXPECT_FALSE(held->finished);
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return held->finished; }));
    ASSERT_TRUE(held->errorAs<UrlError>());
    EXPECT_TRUE(held->errorAs<UrlError>()->isTimeout());
    EXPECT_TRUE(raw.waitForClientGone());
    expectAnotherRequestGoesThrough();
}

// Interim answers are part of the head: the bound runs from the first byte of the first one, however
// often the server sends another, and a server sending them without end is refused.
TEST_F(HttpTransportTest, InterimAnswersEveryFewSecondsDoNotExtendTheHeadsTenSeconds) {
    auto raw = fake.rawStream("GET", "/head");
    auto request = get("/head");
    request.timeout = 120s;
    auto held = start(http.send(request, {}));
    ASSERT_TRUE(raw.waitForArrival());
    // Interim answers go out at 0, 4 and 8 s, and the clock then stands at 4 + 4 + 1 = 9 s. One
    // more second ends the request at 10 s, whereas a limit restarted by the third answer would
    // have lasted until 18 s.
    for (int i = 0; i < 3; ++i) {
        raw.write("HTTP/1.1 100 Continue\r\n\r\n");
        ASSERT_TRUE(waitUntil([&] { return raw.unsentBytes() == 0; }));
        expectAnotherRequestGoesThrough(); // lets the interim answer reach the client meanwhile
        clock.advance(i < 2 ? 4s : 1s);
        ASSERT_FALSE(held->finished) << "after interim answer " << i;
    }
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return held->finished; }));
    ASSERT_TRUE(held->errorAs<UrlError>());
    EXPECT_TRUE(held->errorAs<UrlError>()->isTimeout());
    EXPECT_TRUE(raw.waitForClientGone());
}

TEST_F(HttpTransportTest, InterimAnswersPastTheirBoundAreALostConnection) {
    // Tries the bound itself, which must pass, and one more, which must fail, so a shift by one in
    // either direction is caught.
    for (const int interim :
         {net::HttpConnection::kMaxInterimAnswers, net::HttpConnection::kMaxInterimAnswers + 1}) {
        auto raw = fake.rawStream("GET", "/interim");
        auto out = start(http.send(get("/interim"), {}));
        ASSERT_TRUE(raw.waitForArrival());
        // A complete final answer follows in both cases, so the refusal comes from the number of
        // interim answers and not from a missing end. It asks for the connection to close, so the
        // client is expected to go after the accepted answer too.
        raw.write(QByteArray("HTTP/1.1 102 Processing\r\n\r\n").repeated(interim) +
                  "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok");
        ASSERT_TRUE(waitUntil([&] { return out->finished; }));
        if (interim <= net::HttpConnection::kMaxInterimAnswers) {
            ASSERT_TRUE(out->ok()) << interim;
            EXPECT_EQ(out->value->body, "ok");
        } else {
            ASSERT_TRUE(out->errorAs<UrlError>()) << "came back as a response";
            EXPECT_TRUE(out->errorAs<UrlError>()->isConnectionLost());
        }
        EXPECT_TRUE(raw.waitForClientGone());
    }
    expectAnotherRequestGoesThrough();
}

// Before its first byte the head waits as long as the request's time-out allows (a long poll).
TEST_F(HttpTransportTest, HeadThatHasNotBegunWaitsForTheRequestsOwnTimeOut) {
    auto held = fake.hold("GET", "/poll");
    auto request = get("/poll");
    request.timeout = 90s;
    auto out = start(http.send(request, {}));
    ASSERT_TRUE(held.waitForArrival());
    // Past the ten seconds allowed to a head that has begun, but inside the 90 s of this request.
    // No byte has been sent, so only the longer limit applies.
    clock.advance(60s);
    EXPECT_FALSE(out->finished);
    held.release(Response::json(200, R"({"events":[]})"));
    ASSERT_TRUE(waitUntil([&] { return out->finished; }));
    ASSERT_TRUE(out->ok());
    EXPECT_EQ(out->value->body, R"({"events":[]})");
}

// --- answers the transport refuses ----------------------------------------------------------------

struct MalformedCase {
    const char* name;
    QByteArray answer; // written and left open: the refusal may not wait for a close
};

void PrintTo(const MalformedCase& row, std::ostream* out) {
    *out << row.name;
}

// Many rows carry a body that a lenient parser could still return, so accepting one shows up as a
// response. In ChunkLongerThanItsSize the size is 2, so "ay" stands where the line break after
// "ok" must be. In GzipThenChunked the chunk of three bytes is well formed, and it is the extra
// transfer coding that is refused. HundredAndOneFields has nothing wrong but the number of its
// fields.
const MalformedCase kMalformed[] = {
    {"NotAStatusLine", "HTTP/1.1 OK\r\nContent-Length: 2\r\n\r\nok"},
    {"NotHttpAtAll", "SSH-2.0-OpenSSH_9.2\r\n"},
    {"FoldedHeader", "HTTP/1.1 200 OK\r\nX-A: a\r\n folded\r\nContent-Length: 2\r\n\r\nok"},
    {"FieldWithoutAName", "HTTP/1.1 200 OK\r\n: a\r\nContent-Length: 2\r\n\r\nok"},
    {"BadChunkSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\nok\r\n0\r\n\r\n"},
    {"ChunkLongerThanItsSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokay\r\n0\r\n\r\n"},
    {"ContentLengthNotANumber", "HTTP/1.1 200 OK\r\nContent-Length: two\r\n\r\nok"},
    {"GzipThenChunked",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\n\x1f\x8b\x08\r\n0\r\n\r\n"},
    {"TwoDifferentContentLengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok"},
    {"HundredAndOneFields", "HTTP/1.1 200 OK\r\n" + QByteArray("X-A: b\r\n").repeated(101) + "\r\n"},
};

class HttpMalformedAnswerTest : public HttpTransportTest,
                                public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(HttpMalformedAnswerTest, MalformedAnswerIsALostConnectionAndItsConnectionCloses) {
    auto raw = fake.rawStream("GET", "/bad");
    auto out = start(http.send(get("/bad"), {}));
    ASSERT_TRUE(raw.waitForArrival());
    raw.write(GetParam().answer);
    // The server leaves the connection open, so the client has to refuse on the bytes alone.
    // Waiting for more input would never finish this request.
    ASSERT_TRUE(waitUntil([&] { return out->finished; }));
    ASSERT_TRUE(out->errorAs<UrlError>()) << "came back as a response";
    EXPECT_TRUE(out->errorAs<UrlError>()->isConnectionLost()) << out->errorAs<UrlError>()->code();
    EXPECT_TRUE(raw.waitForClientGone());
    // A refused answer is final: the request is not sent a second time.
    EXPECT_EQ(fake.requestsTo("/bad").size(), 1);
    expectAnotherRequestGoesThrough();
}

INSTANTIATE_TEST_SUITE_P(Answers, HttpMalformedAnswerTest, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

// --- answers framed every way a server may frame them -------------------------------------------------

struct FramedCase {
    // One answer as raw bytes, with the status and body it must yield and what becomes of its
    // connection.
    const char* name;
    QByteArray answer;
    bool thenClose; // the server closes after writing
    int status;
    QByteArray body;
    bool connectionReused; // the next request goes out on the same connection
};

void PrintTo(const FramedCase& row, std::ostream* out) {
    *out << row.name;
}

const FramedCase kFramed[] = {
    {"InterimAnswersSkipped",
     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
     false, 200, "ok", true},
    {"ChunkedWithExtensionsAndTrailers",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nX-Sum: 1\r\n\r\n",
     false, 200, "abcde", true},
    {"CloseDelimited", "HTTP/1.1 200 OK\r\n\r\nuntil the end", true, 200, "until the end", false},
    {"ConnectionClose", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", false, 200,
     "ok", false},
    {"OlderVersion", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false, 200, "ok", false},
    {"NoContentDespiteALength", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", false, 204, "", true},
};

class HttpFramedAnswerTest : public HttpTransportTest, public ::testing::WithParamInterface<FramedCase> {};

TEST_P(HttpFramedAnswerTest, AnswerEndsWhereItsHeadSaysAndItsConnectionIsKeptOnlyWhenItMayBe) {
    const FramedCase& row = GetParam();
    auto raw = fake.rawStream("GET", "/framed");
    auto out = start(http.send(get("/framed"), {}));
    ASSERT_TRUE(raw.waitForArrival());
    raw.write(row.answer);
    // Done only for the answer whose body ends with the connection. For the others a close here
    // would hide whether the client found the end by itself.
    if (row.thenClose) {
        raw.finish();
    }
    ASSERT_TRUE(waitUntil([&] { return out->finished; }));
    ASSERT_TRUE(out->ok()) << (out->errorAs<UrlError>() ? out->errorAs<UrlError>()->code() : 0);
    EXPECT_EQ(out->value->status, row.status);
    EXPECT_EQ(out->value->body, row.body);

    if (row.connectionReused) {
        // The fake carries nothing else on a raw answer's connection: the next request, sent on the
        // kept connection, stays unanswered there until the server closes it, and then goes out again
        // on a fresh one.
        auto next = start(http.send(get("/next"), {}));
        // Gives the new request time to go out. It uses another session because a request on
        // `http` would need a connection of its own and disturb what is being tested.
        roundTripOnAnotherSession();
        EXPECT_FALSE(raw.isClientGone());
        // The server has not recorded the request although the client's connection is still open,
        // which shows that it went out on the kept connection and not on a new one.
        EXPECT_TRUE(fake.requestsTo("/next").isEmpty());
        raw.finish();
        ASSERT_TRUE(waitUntil([&] { return next->finished; }));
        EXPECT_TRUE(next->ok());
        // Just one arrival is recorded, the one on the fresh connection, so the repeat did not
        // reach the server twice.
        EXPECT_EQ(fake.requestsTo("/next").size(), 1);
    } else {
        // When the server closed first, the client's leaving would prove nothing about its own
        // decision.
        if (!row.thenClose) {
            EXPECT_TRUE(raw.waitForClientGone());
        }
        expectAnotherRequestGoesThrough();
        // One connection for the framed answer and one for the request after it, so the first was
        // not used again.
        EXPECT_EQ(fake.connectionsAccepted(), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, HttpFramedAnswerTest, ::testing::ValuesIn(kFramed),
                         [](const auto& info) { return std::string(info.param.name); });

// --- connections ----------------------------------------------------------------------------------------

TEST_F(HttpTransportTest, RequestsOneAfterAnotherShareOneKeptAliveConnection) {
    for (int i = 0; i < 3; ++i) {
        expectAnotherRequestGoesThrough();
    }
    // Each request finishes before the next one starts, so the connection is idle in time to be
    // taken again and a second is not opened.
    EXPECT_EQ(fake.connectionsAccepted(), 1);
    EXPECT_EQ(fake.openConnections(), 1);
    const auto sent = fake.requestsTo("/mobile/data");
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[2].connection, sent[0].connection);
    EXPECT_EQ(sent[0].header("Host"), "service.test");
    EXPECT_EQ(sent[0].header("Accept-Encoding"), "gzip, deflate");
}

TEST_F(HttpTransportTest, AtMostSixConnectionsPerOriginAndRequestsBeyondWaitForAFreeOne) {
    // Eight requests are held unanswered so that their connections stay busy. Two more than the
    // limit of six therefore have to wait.
    std::vector<HeldRequest> holds;
    std::vector<std::shared_ptr<testing_support::Outcome<HttpSession::Response>>> outs;
    for (int i = 0; i < 8; ++i) {
        const QByteArray path = "/held/" + QByteArray::number(i);
        holds.push_back(fake.hold("GET", path));
        outs.push_back(start(http.send(get(QString::fromLatin1(path)), {})));
    }
    ASSERT_TRUE(fake.waitForRequests(6));
    // Gives a seventh request of ours the time to arrive if the limit did not hold.
    roundTripOnAnotherSession();
    EXPECT_EQ(fake.requestsTo("/mobile/data").size(), 1);
    // Six held requests and the one of the other session, which is not counted against the limit
    // of `http`.
    EXPECT_EQ(fake.requestCount(), 7);
    EXPECT_EQ(fake.connectionsAccepted(), 7); // six of ours, one of the other session

    // Two answers free two connections for the two waiting requests, which brings the total from 7
    // to 9.
    holds[0].release();
    holds[1].release();
    ASSERT_TRUE(fake.waitForRequests(9));
    // The loop goes over all eight, the first two included, although those have been released
    // above.
    for (auto& hold : holds) {
        hold.release();
    }
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(outs.begin(), outs.end(), [](const auto& out) { return out->finished; });
    }));
    for (const auto& out : outs) {
        EXPECT_TRUE(out->ok());
    }
    // Unchanged from before the release: the last two requests took over freed connections and
    // opened none.
    EXPECT_EQ(fake.connectionsAccepted(), 7);
    EXPECT_EQ(http.requestsInFlight(), 0);
}

// --- TLS -----------------------------------------------------------------------------------------------

struct SelfSigned {
    // Both are null when the certificate could not be made, and the test checks for that before it
    // uses them.
    QSslCertificate certificate;
    QSslKey key;
};

// Runs one of OpenSSL's PEM writers, which return 1 on success, against a memory buffer and
// returns the text. A failure gives an empty array.
QByteArray pem(const std::function<int(BIO*)>& write) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || write(bio.get()) != 1) {
        return {};
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // `data` points into the buffer owned by `bio`, so the bytes are copied out before the BIO is
    // freed on return.
    return QByteArray(data, static_cast<qsizetype>(size));
}

// A certificate for 127.0.0.1 that signs itself: no system would trust it.
SelfSigned makeSelfSigned() {
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    if (!key || !certificate) {
        return SelfSigned{QSslCertificate(), QSslKey()};
    }
    X509* x = certificate.get();
    // X.509 numbers its versions from zero, so 2 stands for version 3.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    // Valid from an hour ago until an hour from now, so neither date can be the reason for the
    // refusal.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key.get());
    X509_NAME* name = X509_get_subject_name(x);
    // The first -1 has the length taken from the terminating zero, and the second appends the
    // entry at the end of the name.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    // Naming the subject as its own issuer, and signing with the matching key below, makes the
    // certificate self-signed.
    X509_set_issuer_name(x, name);
    // Signing comes last because the signature covers the fields as they stand, and a later change
    // would make it invalid. The result is the signature's size, so zero or less means failure.
    if (X509_sign(x, key.get(), EVP_sha256()) <= 0) {
        return SelfSigned{QSslCertificate(), QSslKey()};
    }
    // PEM text carries the certificate and the key from OpenSSL's types to Qt's, which are built
    // from it below.
    const QByteArray certificatePem = pem([&](BIO* bio) { return PEM_write_bio_X509(bio, x); });
    const QByteArray keyPem = pem([&](BIO* bio) {
        // No cipher is given, so the key is written unencrypted and QSslKey needs no passphrase to
        // read it.
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return {QSslCertificate(certificatePem, QSsl::Pem), QSslKey(keyPem, QSsl::Ec, QSsl::Pem)};
}

// Accepts TLS with the given certificate and counts what it sees.
class TlsServer final : public QTcpServer {
public:
    explicit TlsServer(SelfSigned identity)
        : m_identity(std::move(identity)) {
        // No port is named, so the system picks a free one and the test asks for it through
        // serverPort(). A failure to listen shows in isListening().
        listen(QHostAddress::LocalHost);
    }
    // `accepted` counts connections taken over, `encrypted` counts finished handshakes, and
    // `received` gathers the decrypted bytes, not the handshake itself.
    int accepted = 0;
    int encrypted = 0;
    QByteArray received;

protected:
    // Replaces the default handling, which would make a plain QTcpSocket. The server is the parent
    // of each socket, so they are deleted with it.
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            return;
        }
        ++accepted;
        // The certificate and the key must be in place before the handshake starts, since the
        // server presents them during it.
        socket->setLocalCertificate(m_identity.certificate);
        socket->setPrivateKey(m_identity.key);
        connect(socket, &QSslSocket::encrypted, this, [this] { ++encrypted; });
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { received += socket->readAll(); });
        socket->startServerEncryption();
    }

private:
    SelfSigned m_identity;
};

// No pinning, no trust override: a certificate the system does not trust fails the request with the
// session's TLS failure, and nothing of the request reaches the server.
TEST_F(HttpTransportTest, SelfSignedCertificateFailsVerification) {
    // Qt can be built or run without TLS, and then there is no handshake to test.
    if (!QSslSocket::supportsSsl()) {
        GTEST_SKIP() << "no TLS backend";
    }
    const SelfSigned identity = makeSelfSigned();
    ASSERT_FALSE(identity.certificate.isNull());
    ASSERT_FALSE(identity.key.isNull());
    TlsServer server(identity);
    ASSERT_TRUE(server.isListening());

    // This session talks to the TLS server above and not to `fake`, so the handshake runs over a
    // real local connection.
    HttpSession direct(clock);
    HttpSession::Request request;
    request.url = QUrl(QStringLiteral("https://127.0.0.1:%1/mobile/data").arg(server.serverPort()));
    auto out = run(direct.send(request, {}));
    ASSERT_TRUE(out.errorAs<UrlError>()) << "came back as a response";
    const UrlError& error = *out.errorAs<UrlError>();
    EXPECT_EQ(error.code(), 6) << error.description().toStdString();
    // The expected text goes through the same translation lookup as Qt's own message, so an
    // installed translation does not break the check. Only the beginning is compared, because the
    // detail after the colon depends on the TLS backend.
    const QString failed =
        QCoreApplication::translate("QHttp", "SSL handshake failed") + QStringLiteral(": ");
    EXPECT_TRUE(error.description().startsWith(failed)) << error.description().toStdString();
    // One connection means that the failed handshake was not tried again.
    EXPECT_EQ(server.accepted, 1);
    // No decrypted bytes arrived: the client gave up before it sent the request line or any
    // header.
    EXPECT_TRUE(server.received.isEmpty());
}

} // namespace
