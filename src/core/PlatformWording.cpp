/*
 * Holds a fixed table of interface texts in pairs, the wording for the other platform beside the
 * one shown here, and hands out the shown half as a QString. A caller passes a Phrase to text(),
 * whose numeric value picks the row, while table() exposes both halves of the rows for reading.
 * The device name takes a separate path: it is asked from the system at each call and falls back
 * to a fixed word.
 */
#include "core/PlatformWording.h"

#include <QSysInfo>

#include <array>

namespace PlatformWording {

namespace {

using P = Phrase;

// Row order is a rule here, because text() finds a row by position and doesn't look at its phrase
// field. RenameSave, for example, has the value 11 and so must stay the twelfth row; two swapped
// rows would compile and show each other's text. The array's size is deduced from the rows.
// Adjacent literals are joined with nothing between them, so a piece that breaks between words
// carries its own trailing space.
constexpr std::array kTable{
    Entry{P::WelcomeSubtitle, "Ваши люди, заявки и решения — в одном красивом, спокойном месте на Mac.",
          "Ваши люди, заявки и решения — в одном красивом, спокойном месте на компьютере."},
    Entry{P::WelcomePromise, "Каждое важное действие подтверждается Touch ID",
          "Каждое важное действие подтверждается в браузере"},
    Entry{
        P::WelcomeKeyNote,
        "Секретный ключ не покидает Secure Enclave. При первой привязке откроется защищённое окно сайта для "
        "passkey.",
        "Секретный ключ не покидает этот компьютер. При первой привязке откроется защищённое окно сайта для "
        "passkey."},
    Entry{P::WelcomeDeviceLinked, "Этот Mac уже привязан. Войдите одним касанием — без паролей, SMS и почты.",
          "Этот компьютер уже привязан. Войдите одним касанием — без паролей, SMS и почты."},
    Entry{P::WelcomeDeviceSignIn, "Войти с Touch ID", "Войти с подтверждением в браузере"},
    Entry{P::WelcomeFirstSignIn,
          "Один раз подтвердите аккаунт passkey на сайте. После этого вход и действия будут работать через "
          "Touch ID прямо в приложении.",
          "Один раз подтвердите аккаунт passkey на сайте. После этого вход и действия будут подтверждаться в "
          "браузере."},
    Entry{
        P::RegistrationExplanation,
        "Мы откроем сайт в системном защищённом окне: там вы выберете имя и создадите passkey. Одновременно "
        "этот Mac будет привязан к аккаунту.",
        "Мы откроем сайт в системном защищённом окне: там вы выберете имя и создадите passkey. Одновременно "
        "этот компьютер будет привязан к аккаунту."},
    Entry{P::RegistrationPlaceholder, "Название этого Mac", "Название этого компьютера"},
    Entry{P::ComposeSigningNote, "Перед отправкой потребуется Touch ID или физический ключ безопасности",
          "Перед отправкой потребуется подтверждение в браузере или физический ключ безопасности"},
    Entry{P::RequestSigningNote,
          "Действие подпишется после Touch ID; на Mac без Touch ID используйте ключ безопасности",
          "Действие подпишется после подтверждения в браузере или ключом безопасности"},
    Entry{P::AliasFootnote, "До 40 символов. Изменение подтверждается Touch ID.",
          "До 40 символов. Изменение подтверждается в браузере."},
    Entry{P::RenameSave, "Сохранить с Touch ID", "Сохранить и подтвердить"},
    Entry{P::ChatsUnlockDescription,
          "Подтвердите Touch ID или используйте физический ключ безопасности. До подтверждения переписка не "
          "загружается и не расшифровывается.",
          "Подтвердите открытие чатов в браузере или используйте физический ключ безопасности. До "
          "подтверждения переписка не загружается и не расшифровывается."},
    Entry{P::SecuritySubtitle, "Passkey, YubiKey и привязанные Mac — в одном месте.",
          "Passkey, YubiKey и привязанные компьютеры — в одном месте."},
    Entry{P::SecurityDevicesGroup, "Привязанные Mac", "Привязанные компьютеры"},
    Entry{P::SecurityNoDevices, "Нет привязанных Mac", "Нет привязанных компьютеров"},
    Entry{P::SecurityThisDevice, "Этот Mac", "Этот компьютер"},
    Entry{P::SecurityOtherDeviceCard, "iPhone или другой iCloud", "Телефон или другое устройство"},
    Entry{P::SecurityDeviceKeyAdded, "Secure Enclave · добавлен ", "Ключ компьютера · добавлен "},
    Entry{P::RevokeCredentialExplanation,
          "Действие потребует Touch ID. Последний способ входа отключить нельзя.",
          "Действие потребует подтверждения в браузере. Последний способ входа отключить нельзя."},
    Entry{P::RevokeDeviceTitle, "Отключить привязанный Mac?", "Отключить привязанный компьютер?"},
    Entry{P::RevokeDeviceExplanation, "Сессии на этом Mac будут завершены. Действие потребует Touch ID.",
          "Сессии на этом компьютере будут завершены. Действие потребует подтверждения в браузере."},
};

} // namespace

// The span points into a constant with static storage, so it stays valid for the whole run and
// callers have nothing to free.
std::span<const Entry> table() {
    return kTable;
}

QString text(Phrase phrase) {
    // Decodes the UTF-8 bytes into a new string at each call and trims nothing, so the space that
    // ends the SecurityDeviceKeyAdded text reaches the caller.
    return QString::fromUtf8(kTable[std::size_t(phrase)].shown);
}

QString defaultDeviceName() {
    // Trimming comes before the empty test, so a host name made only of whitespace also gets the
    // fallback, and " desk " becomes "desk".
    const QString host = QSysInfo::machineHostName().trimmed();
    return host.isEmpty() ? QStringLiteral("Компьютер") : host;
}

} // namespace PlatformWording
