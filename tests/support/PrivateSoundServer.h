#pragma once

#include "support/Coro.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace testing_support {

// A sound server of the test's own: two silent outputs ("null", the default, and "second") and two
// sine tones as microphones ("tone", the default, and "tone2"), reached through PULSE_SERVER. Qt reads the
// server from the environment when it first looks at audio devices, so a suite that starts one runs in an
// executable of its own, before anything lists devices.
class PrivateSoundServer {
public:
    PrivateSoundServer() {
        const QString server = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (server.isEmpty() || !m_folder.isValid()) {
            return;
        }
        m_socket = m_folder.filePath(QStringLiteral("native"));
        const QString script = m_folder.filePath(QStringLiteral("default.pa"));
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly)) {
            return;
        }
        file.write(
            QStringLiteral("load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                           "load-module module-null-sink\n"
                           "load-module module-null-sink sink_name=second\n"
                           "load-module module-sine-source source_name=tone rate=48000 frequency=440\n"
                           "load-module module-sine-source source_name=tone2 rate=48000 frequency=440\n"
                           "set-default-sink null\n"
                           "set-default-source tone\n")
                .arg(m_socket)
                .toUtf8());
        file.close();
        m_server = std::make_unique<QProcess>();
        m_server->setProcessEnvironment(environment());
        m_server->start(server, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                                 QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disable-shm=yes"),
                                 QStringLiteral("--use-pid-file=no"), QStringLiteral("-F"), script});
        if (!m_server->waitForStarted(5000) || !waitUntil([&] { return QFile::exists(m_socket); }, 10000)) {
            return;
        }
        qputenv("PULSE_SERVER", address().toUtf8());
        m_ready = true;
    }

    ~PrivateSoundServer() {
        if (m_server) {
            m_server->terminate();
            m_server->waitForFinished(5000);
        }
    }

    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    [[nodiscard]] bool isReady() const { return m_ready; }
    [[nodiscard]] QString address() const { return QStringLiteral("unix:") + m_socket; }

    // The server's streams of one kind as `pactl list short` prints them, one per line
    // ("source-outputs": capture streams, "sink-inputs": playback streams); one line "pactl failed"
    // when pactl fails.
    [[nodiscard]] QStringList streams(const QString& kind) const {
        const std::optional<QString> listed = pactl({QStringLiteral("list"), QStringLiteral("short"), kind});
        return listed ? listed->split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                      : QStringList{QStringLiteral("pactl failed")};
    }

    // The device each stream of one kind is on ("source-outputs": the microphones' names,
    // "sink-inputs": the outputs'), one per stream; one entry "pactl failed" when pactl fails.
    [[nodiscard]] QStringList streamDevices(const QString& kind) const {
        const bool capture = kind == QStringLiteral("source-outputs");
        const std::optional<QString> devices =
            pactl({QStringLiteral("list"), QStringLiteral("short"),
                   capture ? QStringLiteral("sources") : QStringLiteral("sinks")});
        const std::optional<QString> streams = pactl({QStringLiteral("list"), QStringLiteral("short"), kind});
        if (!devices || !streams) {
            return {QStringLiteral("pactl failed")};
        }
        // Both lists start with the index, then the device's name or the stream's device index.
        QHash<QString, QString> names;
        for (const QString& line : devices->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            names.insert(fields.value(0), fields.value(1));
        }
        QStringList on;
        for (const QString& line : streams->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            on.append(names.value(line.split(QLatin1Char('\t')).value(1), QStringLiteral("?")));
        }
        return on;
    }

    // The names the server's clients gave themselves (each library that connects names itself), pactl's
    // own included; empty when pactl fails.
    [[nodiscard]] QStringList clientNames() const {
        const std::optional<QString> listed = pactl({QStringLiteral("list"), QStringLiteral("clients")});
        QStringList names;
        static const QRegularExpression name(QStringLiteral("application\\.name = \"([^\"]*)\""));
        for (auto match = name.globalMatch(listed.value_or(QString())); match.hasNext();) {
            names.append(match.next().captured(1));
        }
        return names;
    }

private:
    [[nodiscard]] std::optional<QString> pactl(const QStringList& arguments) const {
        QProcess pactl;
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("PULSE_SERVER"), address());
        pactl.setProcessEnvironment(env);
        pactl.start(QStringLiteral("pactl"), arguments);
        if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0) {
            return std::nullopt;
        }
        return QString::fromUtf8(pactl.readAllStandardOutput());
    }

    [[nodiscard]] QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_folder.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder.path());
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return environment;
    }

    QTemporaryDir m_folder;
    QString m_socket;
    std::unique_ptr<QProcess> m_server;
    bool m_ready = false;
};

} // namespace testing_support
