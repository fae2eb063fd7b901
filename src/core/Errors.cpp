/*
 * Turns a caught exception into the Russian text a user sees and tells mere cancels apart from
 * real failures. An exception derived from VelarinError supplies its own text, while anything else
 * falls back to one generic sentence. The exception_ptr overloads rethrow to recover the object
 * and hand it to the overload taking a reference.
 */
#include "core/Errors.h"

#include <QCoreApplication>

const char* VelarinError::what() const noexcept {
    if (m_what.isEmpty()) {
        // The UTF-8 bytes are kept in the exception itself, so the returned pointer stays good
        // after this call returns.
        m_what = description().toUtf8();
    }
    return m_what.constData();
}

QString CancellationError::description() const {
    return QStringLiteral("Операция отменена.");
}

QString DecodingError::description() const {
    switch (m_kind) {
    case Kind::Missing:
        return QStringLiteral("Не удалось прочитать данные, так как они отсутствуют.");
    case Kind::Corrupted:
    // Both kinds leave the switch for the format text below, so a user can't tell them apart.
    case Kind::TypeMismatch:
        break;
    }
    return QStringLiteral("Не удалось прочитать данные, так как их формат неверен.");
}

namespace {
// Foreign exceptions carry English or empty texts; never show those.
QString unexpectedErrorText() {
    return QStringLiteral("Произошла непредвиденная ошибка.");
}
} // namespace

QString describeError(const std::exception& error) {
    if (const auto* known = dynamic_cast<const VelarinError*>(&error)) {
        return known->description();
    }
    return unexpectedErrorText();
}

QString describeError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describeError(e);
    } catch (...) {
        return unexpectedErrorText();
    }
}

bool isCancellation(const std::exception& error) {
    if (dynamic_cast<const CancellationError*>(&error)) {
        return true;
    }
    // A UrlError with code -999 is a cancel, while a timeout, -1001, is reported as a failure.
    if (const auto* url = dynamic_cast<const UrlError*>(&error)) {
        return url->code() == UrlError::kCancelledCode;
    }
    if (const auto* web = dynamic_cast<const WebAuthenticationError*>(&error)) {
        return web->code() == WebAuthenticationError::kCanceledLogin;
    }
    if (const auto* presence = dynamic_cast<const LocalAuthenticationError*>(&error)) {
        return presence->code() == LocalAuthenticationError::kUserCancel ||
               presence->code() == LocalAuthenticationError::kAppCancel ||
               presence->code() == LocalAuthenticationError::kSystemCancel;
    }
    return false;
}

bool isCancellation(const std::exception_ptr& error) {
    // Rethrowing a null pointer is undefined behaviour, so it's answered before the try.
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return isCancellation(e);
    } catch (...) {
        return false;
    }
}
