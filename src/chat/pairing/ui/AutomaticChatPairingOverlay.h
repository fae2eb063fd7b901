#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class AutomaticChatPairingModifier;
class ChatPairingComparisonSheet;
class PairingCard;
class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The automatic pairing's cards over the top edge of the signed-in view, and its comparison sheet.
// Slot one holds the new computer's own request (or, without one, the relay failure card); slot two
// the trusted computer's incoming requests. The overlay owns the modifier and shows exactly its
// state: each slot is rebuilt only when what it shows changed.
class AutomaticChatPairingOverlay final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSpacing = 8;
    static constexpr int kPadding = 10;

    // Lies over `host`'s top edge, centred, and follows its size.
    AutomaticChatPairingOverlay(std::unique_ptr<AutomaticChatPairingModifier> modifier, QWidget* host);
    ~AutomaticChatPairingOverlay() override;

    [[nodiscard]] AutomaticChatPairingModifier& modifier() const { return *m_modifier; }

    // Slot one (own request or relay failure) and slot two (incoming requests); null when empty.
    [[nodiscard]] PairingCard* outgoingCard() const;
    [[nodiscard]] PairingCard* incomingCard() const;
    [[nodiscard]] ChatPairingComparisonSheet* sheet() const;

    // Re-reads the modifier's state; runs on every change it observes.
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PairingCard* makeOutgoingCard();
    PairingCard* makeIncomingCard();
    void replace(QPointer<PairingCard>& slot, PairingCard* card, int index);
    void syncSheet();
    void place();
    // What a slot shows, compared to avoid rebuilding a card the user is working with.
    [[nodiscard]] QString outgoingSignature() const;
    [[nodiscard]] QString incomingSignature() const;

    const std::unique_ptr<AutomaticChatPairingModifier> m_modifier;
    const QPointer<QWidget> m_host;
    QVBoxLayout* m_column = nullptr;
    QPointer<PairingCard> m_outgoing;
    QPointer<PairingCard> m_incoming;
    QString m_outgoingShown;
    QString m_incomingShown;
    QPointer<ChatPairingComparisonSheet> m_sheet;
};
