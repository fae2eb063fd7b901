// The send queue alone, over a sender whose deliveries each take one virtual second and end as the
// test scripted them.
#include "chat/store/ChatSendQueue.h"

#include "core/Errors.h"
#include "support/Coro.h"
#include "support/VirtualClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The text expected for a 503. It replaces the message carried by the error itself, as the retry
// test shows.
const QString kQueueServerDown = QStringLiteral("Сервер временно недоступен. Повторите отправку чуть позже.");

// Stands in for the queue's owner and writes each callback into one list of strings, so a test can
// compare the order of all calls at once. It also holds the scripted failures that the sender
// looks up.
class SendQueueHost final : public QObject, public ChatSendQueue::Host {
public:
    [[nodiscard]] async::Staleness staleness(std::stop_token stop) const override {
        // Ties the check to the current generation. Advancing the generation makes work begun
        // earlier stale, which the purge test relies on.
        return async::Staleness(this, generation, std::move(stop));
    }

    QCoro::Task<void> keepSentSafetyMessage(ChatSendQueue::PendingSend send, ChatE2EE::MessagePlaintext,
                                            qint64 sequence, std::stop_token) override {
        // Recorded before the scripted failure is thrown, so an attempt that fails still shows up
        // in the events.
        events.append(QStringLiteral("keep %1 as %2").arg(label(send)).arg(sequence));
        if (const auto failure = keepFailures.constFind(label(send)); failure != keepFailures.cend()) {
            // Thrown inside the coroutine, so it reaches the queue when it awaits the task. The
            // entry is not removed, so a further attempt for the same label would fail as well.
            std::rethrow_exception(*failure);
        }
        co_return;
    }
    void sendQueued(const ChatSendQueue::PendingSend& send, bool retried) override {
        events.append((retried ? QStringLiteral("retried ") : QStringLiteral("queued ")) + label(send));
    }
    void sendDelivered(const ChatSendQueue::PendingSend& send, ChatDisplayedMessage sent) override {
        // A message without a sequence would show as -1 and break the expected list.
        events.append(QStringLiteral("delivered %1 as %2").arg(label(send)).arg(sent.sequence.value_or(-1)));
    }
    void sendFailed(const ChatSendQueue::PendingSend& send, const QString& text) override {
        events.append(QStringLiteral("failed %1: %2").arg(label(send), text));
    }
    void sendingChanged(bool sending) override {
        events.append(sending ? QStringLiteral("sending") : QStringLiteral("at rest"));
    }

    // The message text doubles as its name in the events and as the key of the failure tables, so
    // texts within a test should differ.
    static QString label(const ChatSendQueue::PendingSend& send) { return send.text.value_or(QString()); }

    async::Generation generation;
    QStringList events;
    QStringList sentAts;
    QHash<QString, std::exception_ptr> failures;     // by label, used once
    QHash<QString, std::exception_ptr> keepFailures; // by label
    qint64 lastSequence = 0;
};

// Each delivery takes one virtual second and ends as the host's script says.
class ScriptedSender final : public ChatSendQueue::Sender {
public:
    ScriptedSender(Clock& clock, SendQueueHost& host)
        : m_clock(clock)
        , m_host(host) {}

    // A coroutine, so the message and the stop token are taken by value and stay alive in its
    // frame across the sleep.
    QCoro::Task<ChatSendQueue::Sent> send(ChatSendQueue::PendingSend send, std::stop_token stop) override {
        m_host.events.append(QStringLiteral("deliver ") + SendQueueHost::label(send));
        m_host.sentAts.append(send.sentAt);
        auto waiting = m_clock.sleep(1s, stop);
        co_await std::move(waiting);
        if (const auto failure = m_host.failures.constFind(SendQueueHost::label(send));
            failure != m_host.failures.cend()) {
            // The pointer is copied out first because erasing the entry destroys the stored one.
            // With the entry gone, a retry of the same message succeeds.
            const std::exception_ptr error = *failure;
            m_host.failures.erase(failure);
            std::rethrow_exception(error);
        }
        ChatDisplayedMessage sent = ChatSendQueue::unsentMessage(send, ChatMessageDeliveryState::sent, {});
        // Numbers are drawn only after the failure check, so a failed delivery uses none. If A
        // succeeds, B fails and C succeeds, C gets 2.
        sent.sequence = ++m_host.lastSequence;
        // Copied before the message is moved into the result, since the braces are evaluated left
        // to right and the sequence comes last.
        const qint64 sequence = *sent.sequence;
        co_return ChatSendQueue::Sent{
            std::move(sent),
            ChatE2EE::MessagePlaintext(send.messageID, send.sentAt, send.text, std::nullopt, {}, send.safety),
            sequence};
    }
    // This and purge do nothing, so when a test sees attachment files disappear, the queue removed
    // them.
    void forgetUploads(const QList<ChatPendingAttachment>&) override {}
    void purge() override {}

private:
    Clock& m_clock;
    SendQueueHost& m_host;
};

class ChatSendQueueTest : public ::testing::Test {
protected:
    // A message labelled by its text, whose attachments are files in a folder of the test.
    ChatSendQueue::PendingSend message(const QString& label, const QStringList& files = {},
                                       bool safety = false) {
        QList<ChatPendingAttachment> attachments;
        for (const QString& name : files) {
            const QString path = folder.filePath(name);
            QFile file(path);
            // The five bytes written match the size of 5 given in the attachment below.
            EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write("draft") == 5);
            attachments.append(ChatPendingAttachment{QUuid::createUuid(), ChatPendingMediaKind::file,
                                                     QUrl::fromLocalFile(path), name,
                                                     QStringLiteral("text/plain"), 5, std::nullopt});
        }
        // The counter fills a single digit, giving 12:00:01 for the first message and 12:00:02 for
        // the second. Stamps are distinct, and stay well formed for up to nine messages in a test.
        return ChatSendQueue::PendingSend{QUuid::createUuid(),
                                          peer,
                                          device,
                                          label,
                                          QStringLiteral("2026-12-01T12:00:0%1.000Z").arg(++m_stamps),
                                          std::nullopt,
                                          attachments,
                                          safety};
    }

    // Lets the delivery under way end, and the next one begin.
    void finishDelivery() {
        // One second is exactly the sleep of a scripted delivery, so a call completes one delivery
        // and not the next. The event loop is then run for whatever was posted to it.
        clock.advance(1s);
        QCoreApplication::processEvents();
    }

    [[nodiscard]] bool exists(const QString& name) const { return QFile::exists(folder.filePath(name)); }

    VirtualClock clock;
    SendQueueHost host;
    // Must stay below clock and host: members are built in the order they are declared, and both
    // are handed over by reference here.
    ChatSendQueue queue{host, std::make_unique<ScriptedSender>(clock, host)};
    QTemporaryDir folderHolder;
    QDir folder{folderHolder.path()};
    QUuid peer = QUuid::createUuid();
    ChatE2EE::LocalDevice device = ChatE2EE::LocalDevice::create(QUuid::createUuid(), 1);

private:
    int m_stamps = 0;
};

TEST_F(ChatSendQueueTest, DeliversOneMessageAtATimeInQueueOrderWithOneWorker) {
    queue.enqueue(message(QStringLiteral("A"), {QStringLiteral("a.txt")}));
    queue.enqueue(message(QStringLiteral("B")));
    // The first message starts inside enqueue itself, before any time passes, while B only joins
    // the line.
    EXPECT_EQ(host.events, (QStringList{"queued A", "sending", "deliver A", "queued B"}));
    EXPECT_TRUE(queue.isRunning());

    finishDelivery();
    // Queued while B is under way: it waits its turn behind B.
    queue.enqueue(message(QStringLiteral("C")));
    EXPECT_FALSE(exists(QStringLiteral("a.txt"))) << "a sent message's files go with it";
    finishDelivery();
    finishDelivery();

    // A single "sending" and a single "at rest" frame all three messages. C arrived while the
    // worker was busy and did not start a second one.
    EXPECT_EQ(host.events,
              (QStringList{"queued A", "sending", "deliver A", "queued B", "delivered A as 1", "deliver B",
                           "queued C", "delivered B as 2", "deliver C", "delivered C as 3", "at rest"}));
    EXPECT_FALSE(queue.isRunning());
    EXPECT_TRUE(queue.queued().isEmpty());
}

TEST_F(ChatSendQueueTest, AFailedMessageKeepsItsFilesAndGoesLastUnchangedWhenRetried) {
    // Used up by the first attempt, so the retry of B goes through.
    host.failures.insert(
        QStringLiteral("B"),
        std::make_exception_ptr(LiveHTTPError(503, QStringLiteral("busy"), QStringLiteral("Перегрузка"))));
    queue.enqueue(message(QStringLiteral("A")));
    const ChatSendQueue::PendingSend failing = message(QStringLiteral("B"), {QStringLiteral("b.txt")});
    queue.enqueue(failing);
    queue.enqueue(message(QStringLiteral("C")));
    finishDelivery();
    finishDelivery();
    // Two deliveries have ended by now: A was sent and B failed. C is already under way.
    EXPECT_TRUE(queue.hasFailed(failing.messageID));
    EXPECT_TRUE(exists(QStringLiteral("b.txt")));

    queue.enqueue(message(QStringLiteral("D")));
    // Retried while D waits: B goes after it.
    queue.retry(failing.messageID);
    EXPECT_FALSE(queue.hasFailed(failing.messageID));
    // Three more deliveries are left, in the order C, D, B.
    finishDelivery();
    finishDelivery();
    finishDelivery();

    // Starts at the first attempt of B. The sequences run C 2, D 3, B 4, since A took 1 and the
    // failed attempt drew none.
    EXPECT_EQ(host.events.mid(host.events.indexOf("deliver B")),
              (QStringList{"deliver B", "failed B: " + kQueueServerDown, "deliver C", "queued D", "retried B",
                           "delivered C as 2", "deliver D", "delivered D as 3", "deliver B",
                           "delivered B as 4", "at rest"}));
    // The retry is the same message: same time stamp.
    EXPECT_EQ(host.sentAts.count(failing.sentAt), 2);
    EXPECT_FALSE(exists(QStringLiteral("b.txt")));
}

TEST_F(ChatSendQueueTest, AOneTimeMessageCountsAsSentOnlyOnceItsSenderKeptItsOwnCopy) {
    // Only the keeping of B fails; its delivery succeeds and even gets sequence 2.
    host.keepFailures.insert(QStringLiteral("B"),
                             std::make_exception_ptr(LiveError(QStringLiteral("диск полон"))));
    queue.enqueue(message(QStringLiteral("A"), {}, true));
    const ChatSendQueue::PendingSend unkept = message(QStringLiteral("B"), {QStringLiteral("b.txt")}, true);
    queue.enqueue(unkept);
    finishDelivery();
    finishDelivery();

    // For a one-time message the keep step stands between delivery and the delivered report. When
    // it throws, the message is reported as failed with the error's own text.
    EXPECT_EQ(host.events.mid(host.events.indexOf("deliver A")),
              (QStringList{"deliver A", "queued B", "keep A as 1", "delivered A as 1", "deliver B",
                           "keep B as 2", "failed B: диск полон", "at rest"}));
    EXPECT_TRUE(queue.hasFailed(unkept.messageID));
    EXPECT_TRUE(exists(QStringLiteral("b.txt"))) << "a message that failed keeps its files for the retry";
}

TEST_F(ChatSendQueueTest, RetryOfAMessageThatIsNotFailedChangesNothing) {
    const ChatSendQueue::PendingSend underWay = message(QStringLiteral("A"));
    queue.enqueue(underWay);
    const QStringList before = host.events;
    // Neither a message still being delivered nor an id the queue has never seen may be queued by
    // a retry.
    queue.retry(underWay.messageID);
    queue.retry(QUuid::createUuid());
    EXPECT_EQ(host.events, before);
    finishDelivery();
    // A delivered message cannot be retried either: the last event stays "at rest" and no new
    // round begins.
    queue.retry(underWay.messageID);
    EXPECT_EQ(host.events.last(), QStringLiteral("at rest"));
    EXPECT_FALSE(queue.isRunning());
}

// Brings the queue into a state where it holds one message of each kind: A has failed, B is being
// delivered and C is waiting.
TEST_F(ChatSendQueueTest, APurgeRemovesTheFilesOfEveryHeldMessageAndTheStoppedDeliveryReportsNothing) {
    host.failures.insert(QStringLiteral("A"), std::make_exception_ptr(LiveError(QStringLiteral("нет"))));
    queue.enqueue(message(QStringLiteral("A"), {QStringLiteral("failed.txt")}));
    finishDelivery();
    queue.enqueue(message(QStringLiteral("B"), {QStringLiteral("active.txt")}));
    queue.enqueue(message(QStringLiteral("C"), {QStringLiteral("queued.txt")}));
    // Makes sure C is still waiting; otherwise the purge would not meet a queued message.
    ASSERT_EQ(host.events.last(), QStringLiteral("queued C"));

    queue.purge();
    host.generation.advance(); // as the owner's purge does
    finishDelivery();
    // A second turn, so that a wrongly surviving C would have time to show up in the events.
    finishDelivery();

    for (const char* name : {"failed.txt", "active.txt", "queued.txt"}) {
        EXPECT_FALSE(exists(QString::fromLatin1(name))) << name;
    }
    // After the purge only the change to rest is reported. There is no delivered or failed line
    // for B, and no delivery of C begins.
    EXPECT_EQ(host.events.mid(host.events.indexOf("queued C")), (QStringList{"queued C", "at rest"}));
    EXPECT_FALSE(queue.isRunning());
    EXPECT_TRUE(queue.queued().isEmpty());
}

struct SendFailureRow {
    const char* name;
    std::exception_ptr error;
    bool stopsTheWorker; // a cancellation ends the worker's round without marking the message
};

// Adds only the parameter interface. TestWithParam would bring in a second ::testing::Test base
// beside the one from the fixture.
class ChatSendQueueFailureTest : public ChatSendQueueTest,
                                 public ::testing::WithParamInterface<SendFailureRow> {};

TEST_P(ChatSendQueueFailureTest, OnlyARealFailureMarksTheMessageAndTheRestStillGoes) {
    host.failures.insert(QStringLiteral("A"), GetParam().error);
    const ChatSendQueue::PendingSend first = message(QStringLiteral("A"));
    queue.enqueue(first);
    queue.enqueue(message(QStringLiteral("B")));
    finishDelivery();
    finishDelivery();
    // A refusal or a transport error marks the message as failed, while a cancellation leaves it
    // unmarked.
    EXPECT_EQ(queue.hasFailed(first.messageID), !GetParam().stopsTheWorker);
    // B must go out in all cases, and as 1, because A ended before drawing a sequence.
    EXPECT_TRUE(host.events.contains("delivered B as 1")) << host.events.join(", ").toStdString();
    EXPECT_EQ(host.events.last(), QStringLiteral("at rest"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChatSendQueueFailureTest,
    ::testing::Values(
        SendFailureRow{"ServiceRefusal",
                       std::make_exception_ptr(LiveHTTPError(409, std::nullopt, QStringLiteral("нет"))),
                       false},
        SendFailureRow{"TransportFailure",
                       std::make_exception_ptr(UrlError(UrlError::kTimedOutCode, QStringLiteral("timeout"))),
                       false},
        SendFailureRow{"Cancellation", std::make_exception_ptr(CancellationError()), true}),
    [](const ::testing::TestParamInfo<SendFailureRow>& info) { return std::string(info.param.name); });

} // namespace
