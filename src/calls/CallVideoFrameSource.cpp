/*
 * Keeps the latest picture and the list of hosts it was mounted on, and hands each new picture to
 * those still showing this source. The entries are QPointers, so a destroyed host reads as null,
 * is skipped, and is swept out at the next mount or unmount.
 */
#include "calls/CallVideoFrameSource.h"

#include "calls/CallVideoHost.h"

CallVideoFrameSource::~CallVideoFrameSource() {
    for (const QPointer<CallVideoHost>& host : std::as_const(m_hosts)) {
        if (host) {
            host->detach(this);
        }
    }
}

void CallVideoFrameSource::mount(CallVideoHost& host, bool mirrored) {
    // An earlier entry for the same host goes too, so a host mounted twice gets each picture once.
    m_hosts.removeIf([&host](const QPointer<CallVideoHost>& known) { return !known || known == &host; });
    m_hosts.append(&host);
    // Attaching blanks the frame of a host that is new to this source, so the latest picture has
    // to follow it.
    host.attach(this, mirrored);
    if (!m_latest.isNull()) {
        host.setFrame(m_latest);
    }
}

void CallVideoFrameSource::unmount(CallVideoHost& host) {
    m_hosts.removeIf([&host](const QPointer<CallVideoHost>& known) { return !known || known == &host; });
    host.detach(this);
}

void CallVideoFrameSource::present(QImage picture) {
    m_latest = std::move(picture);
    // A host another source displaced stays listed until unmounted, but is fed no more.
    for (const QPointer<CallVideoHost>& host : std::as_const(m_hosts)) {
        if (host && host->shows(this)) {
            host->setFrame(m_latest);
        }
    }
}

int CallVideoFrameSource::hostCount() const {
    int count = 0;
    for (const QPointer<CallVideoHost>& host : m_hosts) {
        if (host && host->shows(this)) {
            ++count;
        }
    }
    return count;
}
