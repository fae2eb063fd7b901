/*
 * Lays out the message composer and keeps it in step with ChatComposer, which holds the draft, the
 * attachments and the recording. User input is handed to the composer, and its change signals lead
 * to refresh methods that read the state anew and set the widgets. The draft text travels both
 * ways; the loop ends because the field ignores a text it already has. Pickers answer through
 * callbacks that first check that the view still exists. The constructor has to build the widgets
 * before it connects the signals and runs the first refreshes.
 */
#include "chat/compose/ui/ChatComposerView.h"

#include "calls/CallMediaSession.h"
#include "chat/capture/ChatMediaCapture.h"
#include "chat/compose/ChatCaptureImports.h"
#include "chat/compose/ChatComposer.h"
#include "chat/compose/ChatComposerRules.h"
#include "chat/compose/ui/ChatAttachmentChip.h"
#include "chat/compose/ui/ChatComposerTextField.h"
#include "chat/compose/ui/ChatFilePicker.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "ui/ElidedLabel.h"
#include "ui/IconButton.h"
#include "ui/PlainToolTip.h"
#include "ui/Symbols.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"
#include "ui/VideoRenderView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kCameraSide = 220;
constexpr int kErrorLines = 3;

// A symbol whose name and colour change with the state: set again on every refresh and on an
// appearance change.
void paintSymbol(QToolButton* button, QLatin1StringView symbol, VelarinTheme::Role role) {
    button->setIcon(Symbols::icon(symbol, VelarinTheme::color(role, ThemeBinding::isDark())));
}

QLabel* errorRow(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Error wording is shown literally, not read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, parent->font()));
    // A longer error is cut after three lines; showError() puts the full wording in the tooltip.
    label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * kErrorLines);
    ThemeBinding::foreground(label, VelarinTheme::Role::Negative);
    label->hide();
    return label;
}

// An absent text also clears the label and its tooltip, so no old error is left behind when the
// row is hidden.
void showError(QLabel* label, const std::optional<QString>& text) {
    label->setText(text.value_or(QString()));
    label->setToolTip(plainToolTip(text.value_or(QString())));
    label->setVisible(text.has_value());
}

} // namespace

// The composer is held by reference and must outlive the view. Without a picker passed in, the
// dialog picker is used.
ChatComposerView::ChatComposerView(ChatComposer& composer, std::shared_ptr<ChatFilePicker> picker,
                                   QWidget* parent)
    : QWidget(parent)
    , m_composer(composer)
    , m_picker(picker ? std::move(picker) : std::make_shared<DialogChatFilePicker>()) {
    setObjectName(QStringLiteral("composer"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addWidget(makeReplyBanner());
    column->addWidget(makeCameraBlock(), 0, Qt::AlignHCenter);

    auto* chips = new QWidget(this);
    m_chipRow = new QHBoxLayout(chips);
    m_chipRow->setContentsMargins(0, 0, 0, 0);
    m_chipRow->setSpacing(8);
    // The stretch stays behind the chips, because refreshChips() inserts them from index 0 on; it
    // keeps a few chips together at the left.
    m_chipRow->addStretch();
    m_strip = new QScrollArea(this);
    m_strip->setObjectName(QStringLiteral("attachmentStrip"));
    m_strip->setWidget(chips);
    // Lets the inner widget follow its layout as chips come and go; otherwise it would keep the
    // size it was given.
    m_strip->setWidgetResizable(true);
    m_strip->setFrameShape(QFrame::NoFrame);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_strip->hide();
    column->addWidget(m_strip);

    m_error = errorRow(QStringLiteral("composerError"), this);
    m_requestError = errorRow(QStringLiteral("requestActionError"), this);
    column->addWidget(m_error);
    column->addWidget(m_requestError);
    column->addWidget(makeInputRow());

    // Signals carry no data the view relies on: each refresh reads its whole part from the
    // composer, so one slot can serve several signals and an extra call does no harm.
    connect(&m_composer, &ChatComposer::composerStateChanged, this, &ChatComposerView::refreshDraft);
    connect(&m_composer, &ChatComposer::replyBannerChanged, this, &ChatComposerView::refreshBanner);
    connect(&m_composer, &ChatComposer::recordingChanged, this, &ChatComposerView::refreshRecording);
    connect(&m_composer, &ChatComposer::callUsesMediaChanged, this, &ChatComposerView::refreshRecording);
    connect(&m_composer, &ChatComposer::attachmentsChanged, this, &ChatComposerView::refreshChips);
    connect(&m_composer, &ChatComposer::visibleComposerErrorChanged, this, &ChatComposerView::refreshErrors);
    connect(&m_composer, &ChatComposer::canSendChanged, this, &ChatComposerView::refreshSend);
    // The workspace state is optional. Without it the request error row stays hidden and no file
    // dialog is opened from here.
    if (ChatWorkspaceState* state = m_composer.workspaceState()) {
        connect(state, &ChatWorkspaceState::requestActionErrorChanged, this,
                &ChatComposerView::refreshErrors);
        connect(state, &ChatWorkspaceState::importingChanged, this, &ChatComposerView::presentImporter);
    }
    // The recording symbols are coloured by hand in paintSymbol(), so an appearance change has to
    // paint them again.
    ThemeBinding::follow(this, [this] { refreshRecording(); });
    // The first refreshes bring in what the composer already held before the connections above
    // existed.
    refreshDraft();
    refreshBanner();
    refreshChips();
    refreshErrors();
    refreshSend();
}

ChatComposerView::~ChatComposerView() = default;

QList<ChatAttachmentChip*> ChatComposerView::chips() const {
    // The result is in child order, which need not be the order on screen: that one is kept by the
    // layout in m_chipRow.
    return m_strip->widget()->findChildren<ChatAttachmentChip*>(Qt::FindDirectChildrenOnly);
}

QWidget* ChatComposerView::makeReplyBanner() {
    m_replyBanner = new QWidget(this);
    m_replyBanner->setObjectName(QStringLiteral("replyBanner"));
    const QFont caption = VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font());
    auto* symbol = new QLabel(m_replyBanner);
    ThemeBinding::symbol(symbol, Symbols::arrowshapeTurnUpLeft, VelarinTheme::Role::Secondary,
                         QFontMetrics(caption).height());
    m_replyText = new ElidedLabel(QString(), m_replyBanner);
    m_replyText->setObjectName(QStringLiteral("replyText"));
    m_replyText->setFont(caption);
    ThemeBinding::foreground(m_replyText, VelarinTheme::Role::Secondary);
    auto* clear = iconButton(QStringLiteral("replyClear"), QStringLiteral("Не отвечать"), m_replyBanner);
    ThemeBinding::symbol(clear, Symbols::xmarkCircleFill, VelarinTheme::Role::Secondary);
    // The banner itself is left alone here; refreshBanner() hides it once the composer reports the
    // change.
    connect(clear, &QToolButton::clicked, this, [this] { m_composer.setReplyTo(std::nullopt); });
    auto* row = new QHBoxLayout(m_replyBanner);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(symbol);
    row->addWidget(m_replyText, 1);
    row->addWidget(clear);
    m_replyBanner->hide();
    return m_replyBanner;
}

QWidget* ChatComposerView::makeCameraBlock() {
    m_cameraBlock = new QWidget(this);
    m_cameraBlock->setObjectName(QStringLiteral("cameraBlock"));
    m_cameraView = new VideoRenderView(m_cameraBlock);
    m_cameraView->setFixedSize(kCameraSide, kCameraSide);
    // The mask cuts the square preview to a circle 220 across. It is not recomputed, so it relies
    // on the fixed size set above.
    m_cameraView->setMask(QRegion(0, 0, kCameraSide, kCameraSide, QRegion::Ellipse));
    m_cameraStatus = new QLabel(m_cameraBlock);
    m_cameraStatus->setObjectName(QStringLiteral("cameraStatus"));
    m_cameraStatus->setTextFormat(Qt::PlainText);
    m_cameraStatus->setAlignment(Qt::AlignCenter);
    m_cameraCancel = new QPushButton(QStringLiteral("Отмена"), m_cameraBlock);
    m_cameraCancel->setObjectName(QStringLiteral("cameraCancel"));
    m_cameraFinish = new QPushButton(QStringLiteral("Завершить"), m_cameraBlock);
    m_cameraFinish->setObjectName(QStringLiteral("cameraFinish"));
    m_cameraFinish->setDefault(true);
    connect(m_cameraCancel, &QPushButton::clicked, this, [this] { m_composer.cancelVideoCircle(); });
    connect(m_cameraFinish, &QPushButton::clicked, this, [this] { m_composer.finishVideoCircle(); });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_cameraCancel);
    buttons->addWidget(m_cameraFinish);
    auto* column = new QVBoxLayout(m_cameraBlock);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(m_cameraView, 0, Qt::AlignHCenter);
    column->addWidget(m_cameraStatus);
    column->addLayout(buttons);
    // Stays hidden until refreshRecording() finds a preview source in the capture.
    m_cameraBlock->hide();
    return m_cameraBlock;
}

QWidget* ChatComposerView::makeInputRow() {
    auto* rowWidget = new QWidget(this);
    m_field = new ChatComposerTextField(rowWidget);
    // The field asks this on Ctrl+V; when it is true, the field emits pasteImageRequested() rather
    // than inserting text.
    m_field->setClipboardHasImage(
        [] { return ChatCaptureImports::canImportClipboardImage(QGuiApplication::clipboard()->mimeData()); });
    // For a long text the field signals once with the whole of it and inserts the slices silently,
    // so the draft is not stored again for each slice.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] { m_composer.setText(m_field->text()); });
    connect(m_field, &ChatComposerTextField::sendRequested, this, [this] { m_composer.send(); });
    connect(m_field, &ChatComposerTextField::pasteImageRequested, this, &ChatComposerView::pasteImage);
    // The send button depends on the fill as well as on the composer, so both the start and the
    // end of a fill must refresh it.
    connect(m_field, &ChatComposerTextField::fillingChanged, this, &ChatComposerView::refreshSend);

    m_voice = iconButton(QStringLiteral("voiceButton"), QStringLiteral("Записать войс"), rowWidget);
    connect(m_voice, &QToolButton::clicked, this, [this] { m_composer.toggleVoice(); });
    m_video =
        iconButton(QStringLiteral("videoCircleButton"), QStringLiteral("Записать видеокружок"), rowWidget);
    connect(m_video, &QToolButton::clicked, this, [this] { m_composer.pressVideoCircle(); });
    m_photo = iconButton(QStringLiteral("photoButton"), QStringLiteral("Выбрать изображение из медиатеки"),
                         rowWidget);
    ThemeBinding::symbol(m_photo, Symbols::photoOnRectangle, VelarinTheme::Role::Text);
    connect(m_photo, &QToolButton::clicked, this, &ChatComposerView::pickPhoto);

    m_menu = iconButton(QStringLiteral("composerMenu"), QStringLiteral("Ещё"), rowWidget);
    ThemeBinding::symbol(m_menu, Symbols::plusCircle, VelarinTheme::Role::Text);
    // The button has no action of its own: a press opens the menu at once.
    m_menu->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_menu);
    menu->addAction(Symbols::icon(Symbols::paperclip), QStringLiteral("Прикрепить файл"), this,
                    [this] { m_composer.attachFile(); });
    menu->addAction(Symbols::icon(Symbols::chevronLeftForwardslashChevronRight),
                    QStringLiteral("Вставить блок кода"), this, [this] { m_composer.insertCodeBlock(); });
    menu->addAction(Symbols::icon(Symbols::checkmarkSeal), QStringLiteral("Создать заявку"), this,
                    [this] { m_composer.createRequest(); });
    m_menu->setMenu(menu);

    m_oneTime = iconButton(
        QStringLiteral("oneTimeToggle"),
        QStringLiteral("Safety: после подтверждённого сохранения сообщение и вложения удаляются с сервера"),
        rowWidget);
    m_oneTime->setCheckable(true);
    ThemeBinding::symbol(m_oneTime, Symbols::lockShield, VelarinTheme::Role::Text);
    // toggled() also fires when code changes the check mark, which is why refreshDraft() blocks
    // the button's signals.
    connect(m_oneTime, &QToolButton::toggled, this, [this](bool on) { m_composer.setSafetyMode(on); });

    m_send = iconButton(QStringLiteral("sendButton"), QStringLiteral("Отправить (Enter)"), rowWidget);
    ThemeBinding::symbol(m_send, Symbols::arrowUpCircleFill, VelarinTheme::Role::Accent);
    const int sendSide = int(VelarinTheme::pixelSize(VelarinTheme::TextStyle::Title2));
    m_send->setIconSize(QSize(sendSide, sendSide));
    connect(m_send, &QToolButton::clicked, this, [this] { m_composer.send(); });

    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The field takes the spare width, and the bottom alignment keeps the buttons beside its last
    // line as it grows.
    row->addWidget(m_field, 1, Qt::AlignBottom);
    for (QToolButton* button : {m_voice, m_video, m_photo, m_menu, m_oneTime, m_send}) {
        row->addWidget(button, 0, Qt::AlignBottom);
    }
    return rowWidget;
}

// Also runs for changes the field itself caused; setText() then finds the same text and leaves the
// caret and a running fill alone.
void ChatComposerView::refreshDraft() {
    // A copy, because setText() may call back into the composer through textChanged() before the
    // safety mode is read below.
    const ChatTabState::Draft draft = m_composer.composerState();
    m_field->setText(draft.text);
    // Without the blocker, showing the stored mode would go back to the composer as if the user
    // had chosen it.
    const QSignalBlocker blocker(m_oneTime);
    m_oneTime->setChecked(draft.safetyMode);
    refreshSend();
}

void ChatComposerView::refreshBanner() {
    const std::optional<QString> banner = m_composer.replyBanner();
    // The answered message's first line only.
    m_replyText->setText(banner ? banner->section(QLatin1Char('\n'), 0, 0) : QString());
    // The tooltip carries the whole text: for a message of two lines the label shows the first and
    // the tooltip both.
    m_replyText->setToolTip(plainToolTip(banner.value_or(QString())));
    m_replyBanner->setVisible(banner.has_value());
}

// Sets the two recording buttons and the camera block together, since they depend on the same
// capture flags. Without a capture nothing is touched.
void ChatComposerView::refreshRecording() {
    const ChatMediaCapture* capture = m_composer.capture();
    if (!capture) {
        return;
    }
    const bool callUsesMedia = m_composer.callUsesMedia();
    const chat_composer::VoiceButton voice =
        chat_composer::voiceButton(capture->isRecordingVoice(), callUsesMedia);
    paintSymbol(m_voice, voice.symbol,
                voice.negative ? VelarinTheme::Role::Negative : VelarinTheme::Role::Text);
    m_voice->setEnabled(voice.enabled);
    m_voice->setToolTip(voice.tooltip);
    // The name given when the button was made fits only the idle state, so assistive tools need it
    // updated along with the tooltip.
    m_voice->setAccessibleName(voice.tooltip);

    const chat_composer::VideoButton video = chat_composer::videoButton(
        capture->isRecordingVideo(), capture->isPreparingVideo(), capture->isStoppingVideo(), callUsesMedia);
    paintSymbol(m_video, video.symbol,
                video.negative ? VelarinTheme::Role::Negative : VelarinTheme::Role::Text);
    m_video->setEnabled(video.enabled);
    m_video->setToolTip(video.tooltip);
    m_video->setAccessibleName(video.tooltip);

    CallVideoRenderSource* preview = capture->preview();
    // This method also runs for call and appearance changes, so the source is exchanged only when
    // it differs and a running preview is not set up again. The shared pointer made below has an
    // empty deleter: the view draws the preview but must not destroy it.
    if (preview != m_cameraView->source().get()) {
        // The session outlives its preview's use here: the capture's teardown holds it while it stops.
        m_cameraView->setSource(
            preview ? std::shared_ptr<CallVideoRenderSource>(preview, [](auto*) {}) : nullptr, true);
    }
    // The block shows exactly while there is a preview to draw. Its texts and buttons are set
    // below even while it is hidden, so they are current when it appears.
    m_cameraBlock->setVisible(preview != nullptr);
    const chat_composer::CameraBlock block = chat_composer::cameraBlock(
        capture->isPreparingVideo(), capture->isStoppingVideo(), capture->recordingSeconds());
    m_cameraStatus->setText(block.status);
    m_cameraFinish->setText(block.finishTitle);
    m_cameraFinish->setEnabled(block.finishEnabled);
    m_cameraCancel->setEnabled(block.cancelEnabled);
}

// Works in two passes: chips whose id has left the list go, then the list is walked in order and
// each attachment's chip is found or made and put at its index. With chips A and B and a list of B
// and C, A goes, B moves to 0 and C is made at 1.
void ChatComposerView::refreshChips() {
    const ChatMediaCapture* capture = m_composer.capture();
    // No capture counts as an empty list, which clears and hides the strip.
    const QList<ChatPendingAttachment> attachments =
        capture ? capture->attachments() : QList<ChatPendingAttachment>{};
    // Chips already shown stay (their thumbnails too); only the list's changes are applied.
    QList<ChatAttachmentChip*> shown = chips();
    for (ChatAttachmentChip* chip : shown) {
        const bool kept =
            std::any_of(attachments.begin(), attachments.end(),
                        [&](const ChatPendingAttachment& a) { return a.id == chip->attachment().id; });
        if (!kept) {
            delete chip;
        }
    }
    int index = 0;
    for (const ChatPendingAttachment& attachment : attachments) {
        ChatAttachmentChip* chip = nullptr;
        for (ChatAttachmentChip* candidate : chips()) {
            if (candidate->attachment().id == attachment.id) {
                chip = candidate;
            }
        }
        if (!chip) {
            chip = new ChatAttachmentChip(attachment, m_strip->widget());
            connect(chip, &ChatAttachmentChip::openRequested, this,
                    [this](const ChatPendingAttachment& a) { m_composer.openAttachment(a); });
            connect(chip, &ChatAttachmentChip::removeRequested, this,
                    [this](const ChatPendingAttachment& a) { m_composer.removeAttachment(a); });
        }
        // Taking the chip out and inserting it again gives it its place in the list's order. A new
        // chip is not in the layout yet, so for it the removal has no effect.
        m_chipRow->removeWidget(chip);
        m_chipRow->insertWidget(index++, chip);
    }
    m_strip->setVisible(!attachments.isEmpty());
    if (!attachments.isEmpty()) {
        // Room for the horizontal bar is reserved even while it is not needed, so it does not
        // cover the chips when it appears. Chips 60 high and a bar of 14 give 74.
        m_strip->setFixedHeight(m_strip->widget()->sizeHint().height() +
                                m_strip->horizontalScrollBar()->sizeHint().height());
    }
    // The send rule counts pending attachments, so the button may change along with the strip.
    refreshSend();
}

// The composer's error and the request action's have a row each and are set independently, so one
// does not replace the other.
void ChatComposerView::refreshErrors() {
    showError(m_error, m_composer.visibleComposerError());
    ChatWorkspaceState* state = m_composer.workspaceState();
    showError(m_requestError, state ? state->requestActionError() : std::nullopt);
}

// The field swallows Return during a fill on its own, so the button and the key wait for the same
// moment.
void ChatComposerView::refreshSend() {
    // A long paste is in the draft already but not yet on screen: it is sent once it shows.
    m_send->setEnabled(m_composer.canSend() && !m_field->isFilling());
}

// The clipboard is read anew here, after the field's own check, and the outcome of the import is
// not used.
void ChatComposerView::pasteImage() {
    (void)m_composer.imports().importClipboardImage(QGuiApplication::clipboard()->mimeData());
}

void ChatComposerView::pickPhoto() {
    // The picker may answer after the view is gone; the guarded pointer is then null and the photo
    // is dropped. An answer without a photo changes nothing either.
    QPointer<ChatComposerView> self(this);
    m_picker->pickPhoto(this, [self](std::optional<QUrl> photo) {
        if (self && photo) {
            self->m_composer.imports().importPhoto(*photo);
        }
    });
}

// Runs on each change of the importing flag, but opens the picker only when the flag is on and no
// picker is open. The reset in the callback comes back here through the signal and ends at the
// first test.
void ChatComposerView::presentImporter() {
    ChatWorkspaceState* state = m_composer.workspaceState();
    if (!state || !state->importing() || m_importerShown) {
        return;
    }
    // Set before the picker is called: one that answers at once clears it in the callback, and
    // setting it afterwards would leave it true and block later picks.
    m_importerShown = true;
    QPointer<ChatComposerView> self(this);
    m_picker->pickFiles(this, [self](QList<QUrl> files) {
        if (!self) {
            return;
        }
        // Both flags are reset whatever the list holds, an empty one included, and before the
        // import, so a new request to pick files can open the picker again.
        self->m_importerShown = false;
        if (ChatWorkspaceState* current = self->m_composer.workspaceState()) {
            current->setImporting(false);
        }
        self->m_composer.imports().importFiles(files);
    });
}
