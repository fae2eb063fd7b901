/*
 * Builds the device menu's content as plain values, without touching a widget. `of` picks the
 * sections by the call's media, and `section` copies a catalog list into rows in its order,
 * marking the selected device.
 */
#include "calls/ui/CallDeviceMenu.h"

namespace {

CallDeviceMenuSection section(const char* title, CallState::DeviceKind kind,
                              const QList<CallMediaDevice>& devices,
                              const std::optional<QString>& selectedID) {
    CallDeviceMenuSection made{QString::fromUtf8(title), kind, {}};
    for (const CallMediaDevice& device : devices) {
        // Without a selected id, or with one that matches no listed device, no row is marked.
        made.rows.append({device.id, device.name, selectedID && *selectedID == device.id});
    }
    return made;
}

} // namespace

QString CallDeviceMenuSection::emptyText() {
    return QStringLiteral("Нет доступных устройств");
}

QList<CallDeviceMenuSection> CallDeviceMenuSection::of(const CallDeviceCatalog& devices,
                                                       std::optional<CallState::Media> media) {
    using Kind = CallState::DeviceKind;
    QList<CallDeviceMenuSection> sections{
        section("Микрофон", Kind::Microphone, devices.microphones, devices.selectedMicrophoneID),
        section("Динамики", Kind::Speaker, devices.speakers, devices.selectedSpeakerID),
    };
    // An empty `media` is not equal to Video, so without a call only the two audio sections come
    // back.
    if (media == CallState::Media::Video) {
        sections.append(section("Камера", Kind::Camera, devices.cameras, devices.selectedCameraID));
    }
    return sections;
}
