/*
 * Checks the two questions asked of a caught error: which sentence to show for it, and whether it
 * is merely a cancel that needs no message. Both are answered by describeError and isCancellation,
 * each taking either an exception_ptr or a std::exception reference, and the table-driven tests
 * put the same row through both forms. One further test checks that a chat failure can be handled
 * through the common base without losing its details.
 */
#include "core/Errors.h"

#include "chat/e2ee/ChatE2EE.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

struct DescribedCase {
    const char* name;
    // An exception_ptr can hold anything that can be thrown, so unrelated error types, and even an
    // int, fit in one column.
    std::exception_ptr error;
    QString text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type. Without it a failing row would be printed as raw bytes.
void PrintTo(const DescribedCase& row, std::ostream* out) {
    *out << row.name;
}

class DescribeErrorTest : public ::testing::TestWithParam<DescribedCase> {};

TEST_P(DescribeErrorTest, ShowsTheErrorsOwnSentenceAndNeverAForeignText) {
    const DescribedCase& row = GetParam();
    EXPECT_EQ(describeError(row.error), row.text);
    // An exception_ptr gives no direct access to its object, so the error is thrown again to reach
    // the reference overload. The row holding an int has no such overload and ends in the
    // catch-all, with only the first check made.
    try {
        std::rethrow_exception(row.error);
    } catch (const std::exception& e) {
        // The reference overload agrees, and what() carries the same sentence for our own errors.
        EXPECT_EQ(describeError(e), row.text);
        // Leaves out foreign errors, whose what() differs from the text shown: "socket exploded"
        // must come out as the general sentence.
        if (dynamic_cast<const VelarinError*>(&e)) {
            EXPECT_EQ(QString::fromUtf8(e.what()), row.text);
        }
    } catch (...) {
    }
}

const QString kUnexpected = QStringLiteral("Произошла непредвиденная ошибка.");

// The expected texts also show what stays hidden. The HTTP row gives its sentence without 409 or
// "conflict", and the decoding rows leave out the paths "a" and "a.b". The invalid chat field is
// the exception, as its name "uuid" is part of the sentence.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DescribeErrorTest,
    ::testing::Values(
        DescribedCase{"Live", std::make_exception_ptr(LiveError(QStringLiteral("Сервер недоступен."))),
                      QStringLiteral("Сервер недоступен.")},
        DescribedCase{"Cancellation", std::make_exception_ptr(CancellationError()),
                      QStringLiteral("Операция отменена.")},
        DescribedCase{"Url",
                      std::make_exception_ptr(UrlError(UrlError::kTimedOutCode, QStringLiteral("Истекло."))),
                      QStringLiteral("Истекло.")},
        DescribedCase{
            "DecodingMissing",
            std::make_exception_ptr(DecodingError(DecodingError::Kind::Missing, QStringLiteral("a"))),
            QStringLiteral("Не удалось прочитать данные, так как они отсутствуют.")},
        DescribedCase{
            "DecodingMismatch",
            std::make_exception_ptr(DecodingError(DecodingError::Kind::TypeMismatch, QStringLiteral("a.b"))),
            QStringLiteral("Не удалось прочитать данные, так как их формат неверен.")},
        DescribedCase{"LiveHTTP",
                      std::make_exception_ptr(LiveHTTPError(409, QStringLiteral("conflict"),
                                                            QStringLiteral("Запрос уже обработан."))),
                      QStringLiteral("Запрос уже обработан.")},
        DescribedCase{"WebAuthentication",
                      std::make_exception_ptr(WebAuthenticationError(2, QStringLiteral("Вход не удался."))),
                      QStringLiteral("Вход не удался.")},
        DescribedCase{
            "LocalAuthentication",
            std::make_exception_ptr(LocalAuthenticationError(LocalAuthenticationError::kBiometryLockout,
                                                             QStringLiteral("Биометрия заблокирована."))),
            QStringLiteral("Биометрия заблокирована.")},
        DescribedCase{"ChatFailure", std::make_exception_ptr(ChatE2EE::Failure::replay()),
                      QStringLiteral("Повторно доставленное сообщение отклонено.")},
        DescribedCase{"ChatInvalidField",
                      std::make_exception_ptr(ChatE2EE::Failure::invalid(QStringLiteral("uuid"))),
                      QStringLiteral("Некорректное поле E2EE: uuid.")},
        DescribedCase{"ForeignStd", std::make_exception_ptr(std::runtime_error("socket exploded")),
                      kUnexpected},
        DescribedCase{"NotStd", std::make_exception_ptr(42), kUnexpected}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChatFailureTest, IsOneOfOurErrorsAndKeepsItsCase) {
    const ChatE2EE::Failure failure = ChatE2EE::Failure::decryptionFailed();
    // Compiles only while the failure derives publicly from the base, and description() is then
    // read through that base.
    const VelarinError& base = failure;
    EXPECT_EQ(base.description(), QStringLiteral("Не удалось расшифровать сообщение."));
    EXPECT_EQ(failure.failureCase(), ChatE2EE::Failure::Case::DecryptionFailed);
    try {
        throw ChatE2EE::Failure::invalid(QStringLiteral("frame"));
    } catch (const VelarinError& caught) {
        // The cast finds the full type because the error was caught by reference; catching by
        // value would have sliced off the field name.
        const auto* chat = dynamic_cast<const ChatE2EE::Failure*>(&caught);
        ASSERT_NE(chat, nullptr);
        EXPECT_EQ(chat->field(), QStringLiteral("frame"));
    }
}

struct CancellationCase {
    const char* name;
    std::exception_ptr error;
    bool cancellation;
};

// Same purpose as the overload above, needed again because this table has its own row type.
void PrintTo(const CancellationCase& row, std::ostream* out) {
    *out << row.name;
}

class IsCancellationTest : public ::testing::TestWithParam<CancellationCase> {};

TEST_P(IsCancellationTest, OnlyCancelsShowNothing) {
    const CancellationCase& row = GetParam();
    // Comes before the null check on purpose: an empty pointer is a valid question here, and the
    // answer is no.
    EXPECT_EQ(isCancellation(row.error), row.cancellation);
    // Rethrowing an empty exception_ptr is undefined behaviour, so the null row has to stop here.
    if (!row.error) {
        return;
    }
    try {
        std::rethrow_exception(row.error);
    } catch (const std::exception& e) {
        EXPECT_EQ(isCancellation(e), row.cancellation);
    } catch (...) {
    }
}

// A cancel is told by error type and code together, not by text or number alone. Code -999 held in
// a plain int is none, nor is a runtime_error that says "cancelled". Timeouts, lost connections
// and a biometry lockout are real failures, and answering true for them would hide them from the
// user.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsCancellationTest,
    ::testing::Values(
        CancellationCase{"Task", std::make_exception_ptr(CancellationError()), true},
        CancellationCase{"UrlCancelled", std::make_exception_ptr(UrlError(UrlError::kCancelledCode, "x")),
                         true},
        CancellationCase{"UrlTimedOut", std::make_exception_ptr(UrlError(UrlError::kTimedOutCode, "x")),
                         false},
        CancellationCase{"UrlConnectionLost",
                         std::make_exception_ptr(UrlError(UrlError::kNetworkConnectionLostCode, "x")), false},
        CancellationCase{
            "WebLoginCancelled",
            std::make_exception_ptr(WebAuthenticationError(WebAuthenticationError::kCanceledLogin, "x")),
            true},
        CancellationCase{"WebOther", std::make_exception_ptr(WebAuthenticationError(2, "x")), false},
        CancellationCase{
            "PresenceUserCancel",
            std::make_exception_ptr(LocalAuthenticationError(LocalAuthenticationError::kUserCancel, "x")),
            true},
        CancellationCase{
            "PresenceAppCancel",
            std::make_exception_ptr(LocalAuthenticationError(LocalAuthenticationError::kAppCancel, "x")),
            true},
        CancellationCase{
            "PresenceSystemCancel",
            std::make_exception_ptr(LocalAuthenticationError(LocalAuthenticationError::kSystemCancel, "x")),
            true},
        CancellationCase{"PresenceLockout",
                         std::make_exception_ptr(
                             LocalAuthenticationError(LocalAuthenticationError::kBiometryLockout, "x")),
                         false},
        // The same codes on another kind of error are no cancel.
        CancellationCase{"UrlCodeOne", std::make_exception_ptr(UrlError(1, "x")), false},
        CancellationCase{"WebCodeMinusTwo", std::make_exception_ptr(WebAuthenticationError(-2, "x")), false},
        CancellationCase{"PresenceCodeMinus999", std::make_exception_ptr(LocalAuthenticationError(-999, "x")),
                         false},
        CancellationCase{"Live", std::make_exception_ptr(LiveError("x")), false},
        CancellationCase{"LiveHTTP", std::make_exception_ptr(LiveHTTPError(499, std::nullopt, "x")), false},
        CancellationCase{"ChatFailure", std::make_exception_ptr(ChatE2EE::Failure::replay()), false},
        CancellationCase{"ForeignStd", std::make_exception_ptr(std::runtime_error("cancelled")), false},
        CancellationCase{"NotStd", std::make_exception_ptr(-999), false},
        CancellationCase{"Null", std::exception_ptr(), false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
