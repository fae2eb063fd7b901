/*
 * Loads the trust graph through the session and shows one of three pages: the canvas, an error or
 * a spinner. Showing the widget starts a load with a stop source of its own, and hiding it asks
 * that load to stop; the reload button starts loads without such a token. load() itself records
 * only the error, while refresh() reads the graph from the session when graphChanged arrives.
 * Because refresh() picks the page from graph and error together, it runs after a change of
 * either.
 */
#include "screens/AdminGraphView.h"

#include "core/Async.h"
#include "live/LiveSession.h"
#include "core/Staleness.h"
#include "screens/GraphCanvas.h"
#include "screens/UnavailableContent.h"
#include "screens/logic/ActionOutcome.h"
#include "screens/logic/GraphLayout.h"
#include "ui/ActivitySpinner.h"
#include "ui/ThemeBinding.h"
#include "ui/PlainLabel.h"
#include "ui/Symbols.h"
#include "ui/VelarinTheme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

constexpr int kHeaderInset = 28;
constexpr int kCanvasInset = 36;
constexpr int kSliderWidth = 130;
// The slider works in hundredths of the scale.
constexpr int kSliderSteps = 100;
constexpr int kGraphSpinnerSide = 20;

} // namespace

AdminGraphView::AdminGraphView(LiveSession& session, QWidget* parent)
    : QWidget(parent)
    , m_session(&session) {
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);

    auto* canvasHost = new QWidget(this);
    auto* canvasLayout = new QVBoxLayout(canvasHost);
    canvasLayout->setContentsMargins(kCanvasInset, kCanvasInset, kCanvasInset, kCanvasInset);
    m_canvas = new GraphCanvas(canvasHost);
    canvasLayout->addWidget(m_canvas);

    m_unavailable = new UnavailableContent(QStringLiteral("Граф недоступен"),
                                           Symbols::exclamationmarkTriangle, std::nullopt, this);
    m_unavailable->setObjectName(QStringLiteral("graphUnavailable"));

    m_loading = new QWidget(this);
    auto* loadingColumn = new QVBoxLayout(m_loading);
    loadingColumn->addStretch();
    loadingColumn->addWidget(new ActivitySpinner(kGraphSpinnerSide, m_loading), 0, Qt::AlignHCenter);
    loadingColumn->addWidget(plainLabel(QStringLiteral("Загружаем граф…"), m_loading), 0, Qt::AlignHCenter);
    loadingColumn->addStretch();

    auto* pageHost = new QWidget(this);
    m_pages = new QStackedLayout(pageHost);
    // The order of these three calls fixes the indexes refresh() uses: 0 for the canvas, 1 for the
    // error, 2 for the spinner.
    m_pages->addWidget(canvasHost);
    m_pages->addWidget(m_unavailable);
    m_pages->addWidget(m_loading);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    column->addWidget(divider);
    column->addWidget(pageHost, 1);

    connect(&session, &LiveSession::graphChanged, this, &AdminGraphView::refresh);
    connect(&session, &LiveSession::snapshotChanged, this, &AdminGraphView::refresh);
    // Comes last because it needs the canvas, the error page and the stack. It also draws a graph
    // the session already holds, for which no signal may come.
    refresh();
}

// Once this destructor has ended, the base class can no longer reach this class's hideEvent(), so
// the load of the current appearance is stopped here.
AdminGraphView::~AdminGraphView() {
    if (m_appearance) {
        m_appearance->request_stop();
    }
}

QWidget* AdminGraphView::makeHeader() {
    auto* header = new QWidget(this);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* title = plainLabel(QStringLiteral("Граф доверия"), header);
    title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::LargeTitle, QFont::Bold, font()));
    auto* subtitle =
        plainLabel(QStringLiteral("Приглашения и подтверждённые связи между участниками"), header);
    ThemeBinding::foreground(subtitle, VelarinTheme::Role::Secondary);
    titles->addWidget(title);
    titles->addWidget(subtitle);

    m_slider = new QSlider(Qt::Horizontal, header);
    m_slider->setObjectName(QStringLiteral("graphScaleSlider"));
    // Rounding matters because a product such as 0.29 * 100 lands just below 29 in floating point
    // and would be cut to 28.
    m_slider->setRange(qRound(GraphLayout::kMinimumScale * kSliderSteps),
                       qRound(GraphLayout::kMaximumScale * kSliderSteps));
    // Set before the connect below, so it causes no setScale() call; 100 steps stand for a scale
    // of 1.0.
    m_slider->setValue(kSliderSteps);
    m_slider->setFixedWidth(kSliderWidth);
    // The cast comes before the division and keeps the fraction: a value of 125 would give 1.25,
    // not 1.
    connect(m_slider, &QSlider::valueChanged, this,
            [this](int value) { m_canvas->setScale(qreal(value) / kSliderSteps); });

    auto* reloadButton =
        new QPushButton(Symbols::icon(Symbols::arrowClockwise), QStringLiteral("Обновить"), header);
    reloadButton->setObjectName(QStringLiteral("graphReloadButton"));
    // Never disabled: loads may overlap, each sets the error as it ends.
    connect(reloadButton, &QPushButton::clicked, this, [this] { async::detach(*this, load()); });

    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(kHeaderInset, kHeaderInset, kHeaderInset, kHeaderInset);
    row->addLayout(titles);
    row->addStretch();
    row->addWidget(m_slider, 0, Qt::AlignVCenter);
    row->addWidget(reloadButton, 0, Qt::AlignVCenter);
    return header;
}

QCoro::Task<void> AdminGraphView::load(std::stop_token stop) {
    QPointer<LiveSession> session = m_session;
    if (!session) {
        co_return;
    }
    const async::Staleness current(this, stop);
    // The exception is carried out of the try block, so success and failure pass the same check
    // below; after a success the pointer stays null.
    std::exception_ptr failure;
    try {
        co_await session->loadGraph(stop);
    } catch (...) {
        failure = std::current_exception();
    }
    // The widget may have been hidden or destroyed during the wait, so this check has to come
    // before the first use of a member such as m_error.
    if (!current.isCurrent()) {
        co_return;
    }
    setError(ActionOutcome::of(failure).errorAfter(m_error));
}

void AdminGraphView::refresh() {
    const std::optional<LiveGraph> graph = m_session ? m_session->graph() : std::nullopt;
    std::optional<QString> accountID;
    if (m_session && m_session->snapshot()) {
        accountID = m_session->snapshot()->account.id;
    }
    m_canvas->setAccountID(accountID);
    // The order of the branches lets a drawn graph win: with five nodes and a failed reload the
    // canvas stays, while error() still holds the text. A graph without nodes counts as none.
    if (graph && !graph->nodes.empty()) {
        m_canvas->setGraph(*graph);
        m_content = Content::Graph;
        m_pages->setCurrentIndex(0);
    } else if (m_error) {
        m_unavailable->setDescription(m_error);
        m_content = Content::Unavailable;
        m_pages->setCurrentIndex(1);
    } else {
        m_content = Content::Loading;
        m_pages->setCurrentIndex(2);
    }
}

void AdminGraphView::setError(std::optional<QString> error) {
    // The same text twice in a row switches no page and emits nothing, so errorChanged() stands
    // for a real change.
    if (error == m_error) {
        return;
    }
    m_error = std::move(error);
    // The page is switched before the signal, so a listener that reads content() finds it in step
    // with error().
    refresh();
    emit errorChanged();
}

void AdminGraphView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A second show event without a hide event in between finds the source set and starts no
    // second load.
    if (!m_appearance) {
        m_appearance.emplace();
        async::detach(*this, load(m_appearance->get_token()));
    }
}

void AdminGraphView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_appearance) {
        // Destroying a stop_source does not request a stop, so the request must come before the
        // reset. A stopped source cannot be used again; the empty optional makes the next show
        // event create a new one.
        m_appearance->request_stop();
        m_appearance.reset();
    }
}
