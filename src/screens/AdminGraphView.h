#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <stop_token>

class GraphCanvas;
class LiveSession;
class QSlider;
class QStackedLayout;
class UnavailableContent;

// The administrators' trust graph: loaded through the session, drawn as a ring that a slider
// scales. A failed load never removes a graph already drawn; its text shows only when there is
// nothing to draw.
class AdminGraphView final : public QWidget {
    Q_OBJECT
public:
    enum class Content { Graph, Unavailable, Loading };

    explicit AdminGraphView(LiveSession& session, QWidget* parent = nullptr);
    ~AdminGraphView() override;

    [[nodiscard]] const std::optional<QString>& error() const { return m_error; }
    [[nodiscard]] Content content() const { return m_content; }
    [[nodiscard]] GraphCanvas* canvas() const { return m_canvas; }
    [[nodiscard]] QSlider* scaleSlider() const { return m_slider; }

    // Never throws: a failure goes to error().
    QCoro::Task<void> load(std::stop_token stop = {});

Q_SIGNALS:
    void errorChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makeHeader();
    void refresh();
    void setError(std::optional<QString> error);

    QPointer<LiveSession> m_session;
    std::optional<QString> m_error;
    Content m_content = Content::Loading;
    std::optional<std::stop_source> m_appearance;

    QSlider* m_slider = nullptr;
    GraphCanvas* m_canvas = nullptr;
    UnavailableContent* m_unavailable = nullptr;
    QWidget* m_loading = nullptr;
    QStackedLayout* m_pages = nullptr;
};
