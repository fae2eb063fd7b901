/*
 * Drives the requests view through its named widgets and checks the list, the detail column and
 * the compose sheet. A test seeds requests, prepares the session, and then calls open(), which
 * builds the view on that session. Results are read back from the widgets, while the selection,
 * filter and query come from the view itself. Changes made to the seeded data afterwards reach the
 * view through reload().
 */
#include "RequestScreensFixture.h"

#include "screens/ComposeView.h"
#include "screens/RequestDetailView.h"
#include "screens/RequestRow.h"
#include "screens/RequestsView.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

namespace {

using namespace Qt::StringLiterals;
using testing_support::waitUntil;

class RequestsViewTest : public RequestScreensFixture {
protected:
    // Needs an existing session, as it is dereferenced here. The view is really shown because
    // isVisible() is false for any child of a hidden window, and several tests rely on it.
    RequestsView& open() {
        view = std::make_unique<RequestsView>(*session);
        view->resize(1100, 700);
        view->show();
        return *view;
    }

    // Titles come from the label inside each row widget. A row without a widget adds an empty
    // string instead of being skipped, so an index in this result is also the row's index in the
    // list, which clickRow() depends on.
    [[nodiscard]] QStringList rows() const {
        QStringList titles;
        auto* list = child<QListWidget>(view.get(), "requestsList");
        for (int i = 0; list && i < list->count(); ++i) {
            auto* row = list->itemWidget(list->item(i));
            titles.append(row ? row->findChild<QLabel*>(u"requestRowTitle"_s)->text() : QString());
        }
        return titles;
    }

    [[nodiscard]] QStringList highlighted() const {
        QStringList titles;
        auto* list = child<QListWidget>(view.get(), "requestsList");
        for (QListWidgetItem* item : list->selectedItems()) {
            titles.append(list->itemWidget(item)->findChild<QLabel*>(u"requestRowTitle"_s)->text());
        }
        return titles;
    }

    void clickFilter(const char* name) { child<QToolButton>(view.get(), name)->click(); }

    // Selects through the list's selection rather than by a mouse event. With equal titles the
    // first row is taken. The assertion stops this helper before item() is asked for row -1, but
    // it does not end the calling test.
    void clickRow(const QString& title) {
        auto* list = child<QListWidget>(view.get(), "requestsList");
        const int index = int(rows().indexOf(title));
        ASSERT_GE(index, 0) << title.toStdString();
        list->item(index)->setSelected(true);
    }

    // The column is a stack, so the page is identified by the object name of its current widget.
    [[nodiscard]] bool placeholderShown() const {
        auto* stack = child<QStackedWidget>(view.get(), "requestsDetailColumn");
        return stack->currentWidget()->objectName() == u"requestPlaceholder"_s;
    }

    // Empty when no detail is open, so a comparison with an expected title fails instead of
    // reading through a null pointer.
    [[nodiscard]] QString detailTitle() const {
        return view->detail() ? view->detail()->findChild<QLabel*>(u"requestTitle"_s)->text() : QString();
    }

    // The view was built on the session, so it has to go before the base class resets that
    // session.
    void TearDown() override {
        view.reset();
        RequestScreensFixture::TearDown();
    }

    std::unique_ptr<RequestsView> view;
};

// The six requests cover the split: pending ones fall under incoming or outgoing by direction, and
// the three that are approved, cancelled or rejected fall under history whatever their direction.
// Each list keeps the order of insertion.
TEST_F(RequestsViewTest, FilterAndSearchNarrowTheListInTheServicesOrder) {
    addRequest(u"Отпуск"_s, u"pending"_s, u"incoming"_s, boris);
    addRequest(u"Ноутбук"_s, u"approved"_s, u"outgoing"_s, vera);
    addRequest(u"Командировка"_s, u"pending"_s, u"outgoing"_s, boris);
    addRequest(u"Премия"_s, u"pending"_s, u"incoming"_s, vera);
    addRequest(u"Пропуск"_s, u"cancelled"_s, u"incoming"_s, boris);
    addRequest(u"Доступ"_s, u"rejected"_s, u"incoming"_s, vera);
    bound();
    open();

    EXPECT_EQ(view->filter(), RequestFilter::Incoming);
    EXPECT_EQ(rows(), (QStringList{u"Отпуск"_s, u"Премия"_s}));
    clickFilter("filterOutgoing");
    EXPECT_EQ(rows(), QStringList{u"Командировка"_s});
    clickFilter("filterHistory");
    EXPECT_EQ(view->filter(), RequestFilter::History);
    EXPECT_EQ(rows(), (QStringList{u"Ноутбук"_s, u"Пропуск"_s, u"Доступ"_s}));

    auto* search = child<QLineEdit>(view.get(), "requestsSearch");
    EXPECT_EQ(search->placeholderText(), u"Имя или тема"_s);
    // Boris's alias is "Боря": his nickname finds him all the same, and rows show the alias.
    QTest::keyClicks(search, u"BORIS"_s);
    EXPECT_EQ(view->query(), u"BORIS"_s);
    EXPECT_EQ(rows(), QStringList{u"Пропуск"_s});
    // Lower-case "бор" finds the alias "Боря", so matching ignores case in Cyrillic too. The other
    // two requests with Boris are pending, and the history filter still hides them.
    search->setText(u"бор"_s);
    EXPECT_EQ(rows(), QStringList{u"Пропуск"_s});
    auto* list = child<QListWidget>(view.get(), "requestsList");
    EXPECT_EQ(list->itemWidget(list->item(0))->findChild<QLabel*>(u"requestRowName"_s)->accessibleName(),
              u"Боря"_s);
    // A single space counts as a query and is not trimmed away: it matches none of the three
    // history rows, while clearing the field brings all three back.
    search->setText(u" "_s);
    EXPECT_TRUE(rows().isEmpty());
    search->clear();
    EXPECT_EQ(rows().size(), 3);
}

TEST_F(RequestsViewTest, EmptyListAndSearchWithoutResultsSayItInOneLine) {
    addRequest(u"Отпуск"_s, u"pending"_s, u"incoming"_s, boris);
    bound();
    open();
    auto* empty = child<QLabel>(view.get(), "requestsEmpty");
    EXPECT_FALSE(empty->isVisible()) << "a list with rows needs no line";

    // No query is set here, so the line says that there are no requests. Further down a query
    // excludes the one incoming row, and the line speaks of the search instead.
    clickFilter("filterOutgoing");
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), u"Заявок нет"_s);

    clickFilter("filterIncoming");
    child<QLineEdit>(view.get(), "requestsSearch")->setText(u"командировка"_s);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), u"Ничего не найдено"_s);
    EXPECT_FALSE(empty->wordWrap());

    child<QLineEdit>(view.get(), "requestsSearch")->clear();
    EXPECT_FALSE(empty->isVisible());
}

TEST_F(RequestsViewTest, WithoutAccountDataTheListIsEmptyAndTheDetailIsThePlaceholder) {
    make();
    open();
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(placeholderShown());
    auto* placeholder = child(view.get(), "requestPlaceholder");
    QStringList texts;
    // Labels without text are left out, so the comparison covers just the words on the
    // placeholder.
    for (auto* label : placeholder->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            texts.append(label->text());
        }
    }
    EXPECT_EQ(texts, (QStringList{u"Выберите заявку"_s, u"Здесь появятся детали и действия."_s}));
    // An empty list says nothing of its own: only the detail column has a placeholder.
    EXPECT_TRUE(child<QListWidget>(view.get(), "requestsList")->findChildren<QLabel*>().isEmpty());
}

TEST_F(RequestsViewTest, SelectionIsAnIdThatOutlivesFiltersSearchesAndReloads) {
    const QUuid leave = addRequest(u"Отпуск"_s, u"pending"_s, u"incoming"_s, boris);
    addRequest(u"Премия"_s, u"pending"_s, u"incoming"_s, vera);
    bound();
    open();
    clickRow(u"Отпуск"_s);
    EXPECT_EQ(view->selection(), leave);
    EXPECT_EQ(detailTitle(), u"Отпуск"_s);
    // Kept to prove later that a reload updates this very pane rather than building another one.
    RequestDetailView* pane = view->detail();

    // Hidden by the filter or the query: no row is highlighted, the detail stays.
    clickFilter("filterHistory");
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(detailTitle(), u"Отпуск"_s);
    clickFilter("filterIncoming");
    EXPECT_EQ(highlighted(), QStringList{u"Отпуск"_s});
    view->setQuery(u"Премия"_s);
    EXPECT_TRUE(highlighted().isEmpty());
    EXPECT_EQ(view->selection(), leave);
    EXPECT_EQ(detailTitle(), u"Отпуск"_s);
    view->setQuery({});

    // Decided elsewhere: it moves to the history and stays open in its newer state, same pane.
    requests[0].insert(u"status"_s, u"approved"_s);
    reload();
    EXPECT_EQ(rows(), QStringList{u"Премия"_s});
    EXPECT_EQ(view->detail(), pane);
    EXPECT_EQ(pane->item().status, ApprovalStatus::Approved);
    clickFilter("filterHistory");
    EXPECT_EQ(highlighted(), QStringList{u"Отпуск"_s});

    // Gone from the data: the placeholder; back again: the detail.
    const QJsonObject kept = requests[0];
    requests.erase(requests.begin());
    reload();
    EXPECT_TRUE(placeholderShown());
    EXPECT_EQ(view->selection(), leave);
    // It returns behind "Премия" instead of in its old place. The selection still holds its id, so
    // the detail opens again without a new click.
    requests.push_back(kept);
    reload();
    EXPECT_EQ(detailTitle(), u"Отпуск"_s);
}

TEST_F(RequestsViewTest, TwoRequestsWithOneIdShowTheFirst) {
    const QUuid id = addRequest(u"Первая"_s, u"pending"_s, u"incoming"_s, boris);
    // The twin shares the id and differs only in its title, which is how the checks tell the two
    // rows apart.
    QJsonObject twin = requests[0];
    twin.insert(u"title"_s, u"Вторая"_s);
    requests.push_back(twin);
    bound();
    open();
    EXPECT_EQ(rows(), (QStringList{u"Первая"_s, u"Вторая"_s}));
    view->select(id);
    EXPECT_EQ(detailTitle(), u"Первая"_s);
    EXPECT_EQ(highlighted(), QStringList{u"Первая"_s});
}

TEST_F(RequestsViewTest, NewRequestOpensOneSheetWithNoRecipientWhateverIsSelected) {
    const QUuid id = addRequest(u"Отпуск"_s, u"pending"_s, u"incoming"_s, boris);
    bound();
    open();
    view->select(id);
    // The shortcut is sent as a key press to the window, and Qt triggers shortcuts only in an
    // active window, hence the wait before it.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QTest::keyClick(view.get(), Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(view->isComposing());
    ComposeView* sheet = view->composeSheet();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->form().personID, QString());
    EXPECT_EQ(child<QComboBox>(sheet, "recipientPicker")->currentText(), u"Выберите друга"_s);

    // Asking again while the sheet is open must give back the same sheet; the count of children
    // rules out a second, hidden one.
    child<QToolButton>(view.get(), "newRequestButton")->click();
    EXPECT_EQ(view->composeSheet(), sheet);
    EXPECT_EQ(view->findChildren<ComposeView*>().size(), 1);

    // Escape drops the sheet without sending an action, and the request selected before it stays
    // selected.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(view->isComposing());
    EXPECT_TRUE(accounts.performedActions().isEmpty());
    EXPECT_EQ(view->selection(), id);
}

} // namespace
