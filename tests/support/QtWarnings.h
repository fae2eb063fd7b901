#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace testing_support {

// Qt's warnings raised on the main thread while it lives (a widget asked for a negative size, …),
// which would otherwise only reach the terminal. One at a time.
class QtWarnings final {
public:
    QtWarnings()
        : m_previous(qInstallMessageHandler(&QtWarnings::handle)) {
        s_current = this;
    }
    ~QtWarnings() {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QtWarnings(const QtWarnings&) = delete;
    QtWarnings& operator=(const QtWarnings&) = delete;

    // The warnings that contain `part`.
    [[nodiscard]] QStringList containing(const QString& part) const { return m_caught.filter(part); }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtWarningMsg && s_current) {
            s_current->m_caught.append(message);
        }
    }

    static inline QtWarnings* s_current = nullptr;
    QtMessageHandler m_previous;
    QStringList m_caught;
};

} // namespace testing_support
