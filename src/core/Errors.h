#pragma once

#include <QString>
#include <QByteArray>

#include <exception>
#include <optional>

// Every failure the program reports is an exception of this hierarchy; description() is the exact
// text a user sees. Cancellation is its own type and is never shown.
class VelarinError : public std::exception {
public:
    [[nodiscard]] virtual QString description() const = 0;
    const char* what() const noexcept override;

private:
    mutable QByteArray m_what;
};

class LiveError final : public VelarinError {
public:
    explicit LiveError(QString message)
        : m_message(std::move(message)) {}
    [[nodiscard]] QString description() const override { return m_message; }
    [[nodiscard]] const QString& message() const { return m_message; }

private:
    QString m_message;
};

class CancellationError final : public VelarinError {
public:
    [[nodiscard]] QString description() const override;
};

// A platform failure: the platform's code and its own (translated) description.
class CodedError : public VelarinError {
public:
    CodedError(int code, QString description)
        : m_code(code)
        , m_description(std::move(description)) {}
    [[nodiscard]] QString description() const override { return m_description; }
    [[nodiscard]] int code() const { return m_code; }

private:
    int m_code;
    QString m_description;
};

// A transport failure of the network layer.
class UrlError final : public CodedError {
public:
    // Code of a request cancelled by its owner; such a failure is never shown.
    static constexpr int kCancelledCode = -999;
    static constexpr int kTimedOutCode = -1001;
    static constexpr int kNetworkConnectionLostCode = -1005;

    using CodedError::CodedError;
    [[nodiscard]] bool isTimeout() const { return code() == kTimedOutCode; }
    [[nodiscard]] bool isConnectionLost() const { return code() == kNetworkConnectionLostCode; }
};

// A JSON answer that does not have the declared shape.
class DecodingError final : public VelarinError {
public:
    enum class Kind { Corrupted, Missing, TypeMismatch };
    DecodingError(Kind kind, QString path)
        : m_kind(kind)
        , m_path(std::move(path)) {}
    [[nodiscard]] QString description() const override;
    [[nodiscard]] Kind kind() const { return m_kind; }
    // Where in the document the fault was found, for tests; never shown.
    [[nodiscard]] const QString& path() const { return m_path; }

private:
    Kind m_kind;
    QString m_path;
};

// What the call layer may see of a failed HTTP request, whatever error type carries it: the status
// and the service's error code from the error body, when it had one.
class CallServerFailure {
public:
    virtual ~CallServerFailure() = default;
    [[nodiscard]] virtual int status() const = 0;
    [[nodiscard]] virtual const std::optional<QString>& code() const = 0;
};

// A failed chat or call request: status, the server's optional code, and the text to show.
class LiveHTTPError final : public VelarinError, public CallServerFailure {
public:
    LiveHTTPError(int status, std::optional<QString> code, QString message)
        : m_status(status)
        , m_code(std::move(code))
        , m_message(std::move(message)) {}
    [[nodiscard]] QString description() const override { return m_message; }
    [[nodiscard]] int status() const override { return m_status; }
    [[nodiscard]] const std::optional<QString>& code() const override { return m_code; }
    [[nodiscard]] const QString& message() const { return m_message; }

private:
    int m_status;
    std::optional<QString> m_code;
    QString m_message;
};

// A failure of the browser sign-in step. Code 1 means the user cancelled the login.
class WebAuthenticationError final : public CodedError {
public:
    static constexpr int kCanceledLogin = 1;
    using CodedError::CodedError;
};

// A failure of the user-presence check. -2, -9 and -4 are cancels by the user, the application and
// the system.
class LocalAuthenticationError final : public CodedError {
public:
    static constexpr int kUserCancel = -2;
    static constexpr int kSystemCancel = -4;
    static constexpr int kAppCancel = -9;
    static constexpr int kBiometryLockout = -8;
    using CodedError::CodedError;
};

// The text of any exception caught at a boundary that shows errors.
[[nodiscard]] QString describeError(const std::exception& error);
// The same for a caught exception of any type; `error` must not be null.
[[nodiscard]] QString describeError(const std::exception_ptr& error);

// Whether a failure is only a cancel, which shows nothing: a cancelled task, a request its owner
// cancelled, a browser login or a presence check the user, the application or the system cancelled.
// Boundaries test this before describeError(). A null pointer is no cancel.
[[nodiscard]] bool isCancellation(const std::exception& error);
[[nodiscard]] bool isCancellation(const std::exception_ptr& error);
