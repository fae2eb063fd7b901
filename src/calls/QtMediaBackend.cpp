#include "calls/QtMediaBackend.h"

#include <QMediaDevices>
#include <QVideoSink>

void loadQtMediaBackend() {
    static_cast<void>(QMediaDevices::videoInputs());
    // The first video sink loads the media library's element plugins (a few milliseconds of loading
    // and linking); one made and dropped here leaves them loaded for the call's views.
    { QVideoSink sink; }
}
