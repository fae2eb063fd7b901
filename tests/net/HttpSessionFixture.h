#pragma once

#include "net/HttpSession.h"

#include "core/Errors.h"

#include "support/Coro.h"
#include "support/DevelopmentService.h"
#include "support/DevelopmentNetwork.h"
#include "support/VirtualClock.h"

#include <QCoreApplication>
#include <QString>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using testing_support::DevelopmentService;
using testing_support::HeldRequest;
using testing_support::Outcome;
using testing_support::Response;
using testing_support::run;
using testing_support::start;
using testing_support::StreamedResponse;
using testing_support::waitUntil;

// The origin the tests' requests name; the test network sends it to the fake service on loopback.
inline const QUrl kServiceOrigin(QStringLiteral("https://service.test"));

// One session over the fake service, its time-outs on a virtual clock.
class HttpSessionFixture : public ::testing::Test {
protected:
    // A GET of `path` at the service's origin.
    [[nodiscard]] static HttpSession::Request get(const QString& path) {
        HttpSession::Request request;
        request.url = kServiceOrigin.resolved(QUrl(path));
        return request;
    }

    // Another session over the same service and clock, sharing nothing with `http`.
    [[nodiscard]] std::unique_ptr<HttpSession> anotherSession() {
        return std::make_unique<HttpSession>(
            clock, std::make_unique<testing_support::DevelopmentNetwork>(kServiceOrigin, fake));
    }

    VirtualClock clock;
    DevelopmentService fake;
    HttpSession http{clock, std::make_unique<testing_support::DevelopmentNetwork>(kServiceOrigin, fake)};
};
