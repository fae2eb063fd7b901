/*
 * Keeps the list of account tabs and the selected one, and converts both to and from JSON.
 * decode() accepts nothing that fails isValid(), and add(), select() and remove() preserve the
 * same rules: one tab up to the maximum, distinct ids, a selection that is in the list, and the
 * legacy flag on the legacy id alone. encode() writes the current state without checking it.
 */
#include "shell/AccountTabCatalog.h"

#include "core/Json.h"
#include "core/Uuid.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

namespace {
constexpr QLatin1StringView kSchemaKey("schema");
constexpr QLatin1StringView kRecordsKey("records");
constexpr QLatin1StringView kSelectedKey("selectedID");
constexpr QLatin1StringView kIDKey("id");
constexpr QLatin1StringView kLegacyKey("usesLegacyStorage");
constexpr int kSchema = 1;
} // namespace

QUuid AccountTabCatalog::legacyID() {
    static const QUuid id = *parseUuid(u"00000000-0000-4000-8000-000000000001", UuidCase::AnyCase);
    return id;
}

QString AccountTabCatalog::defaultsKey() {
    return QStringLiteral("velarin.account-tabs.v1");
}

AccountTabCatalog AccountTabCatalog::initial() {
    return AccountTabCatalog(kSchema, {Record(legacyID(), true)}, legacyID());
}

AccountTabCatalog AccountTabCatalog::decode(const QByteArray& json) {
    const wire::ObjectReader root = wire::rootObject(json);
    const qint64 schema = root.integer(kSchemaKey);
    std::vector<Record> records = root.objects(kRecordsKey, [](const wire::ObjectReader& record) {
        return Record(record.uuid(kIDKey, UuidCase::AnyCase), record.boolean(kLegacyKey));
    });
    const QUuid selected = root.uuid(kSelectedKey, UuidCase::AnyCase);
    // The number read has to be compared here: the catalog below is built with the constant, so
    // isValid() alone would accept any schema in the JSON.
    if (schema != kSchema) {
        throw Error(Failure::InvalidCatalog);
    }
    AccountTabCatalog catalog(kSchema, std::move(records), selected);
    if (!catalog.isValid()) {
        throw Error(Failure::InvalidCatalog);
    }
    return catalog;
}

bool AccountTabCatalog::isValid() const {
    if (m_schema != kSchema) {
        return false;
    }
    if (m_records.empty() || m_records.size() > std::size_t(maximumTabs)) {
        return false;
    }
    QSet<QUuid> ids;
    for (const Record& record : m_records) {
        ids.insert(record.id);
    }
    // The set drops repeated ids, so three records of which two share an id leave two entries and
    // fail. Ids are parsed values, so spellings that differ just in letter case count as the same.
    if (std::size_t(ids.size()) != m_records.size()) {
        return false;
    }
    if (!ids.contains(m_selectedID)) {
        return false;
    }
    return std::all_of(m_records.begin(), m_records.end(), [](const Record& record) {
        // Works in both directions: the flag on another id fails, and so does the legacy id
        // without the flag. With distinct ids this allows at most one legacy record.
        return record.usesLegacyStorage == (record.id == legacyID());
    });
}

QByteArray AccountTabCatalog::encode() const {
    QJsonArray records;
    for (const Record& record : m_records) {
        // Ids are written in upper case, while decode() reads either case.
        records.append(QJsonObject{{kIDKey, upperUuid(record.id)}, {kLegacyKey, record.usesLegacyStorage}});
    }
    const QJsonObject root{
        {kSchemaKey, m_schema}, {kRecordsKey, records}, {kSelectedKey, upperUuid(m_selectedID)}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// A refusal changes neither the list nor the selection. On success the new tab becomes the
// selected one and the caller receives a copy of its record, unaffected by later changes to the
// list.
std::optional<AccountTabCatalog::Record> AccountTabCatalog::add(const QUuid& id) {
    const bool present = std::any_of(m_records.begin(), m_records.end(),
                                     [&](const Record& record) { return record.id == id; });
    // The legacy storage can never come back once its tab is gone.
    if (m_records.size() >= std::size_t(maximumTabs) || id == legacyID() || present) {
        return std::nullopt;
    }
    m_records.emplace_back(id, false);
    m_selectedID = id;
    return m_records.back();
}

void AccountTabCatalog::select(const QUuid& id) {
    const bool present = std::any_of(m_records.begin(), m_records.end(),
                                     [&](const Record& record) { return record.id == id; });
    // An unknown id is ignored, which keeps the selection pointing at an existing record.
    if (present) {
        m_selectedID = id;
    }
}

void AccountTabCatalog::remove(const QUuid& id) {
    const auto found = std::find_if(m_records.begin(), m_records.end(),
                                    [&](const Record& record) { return record.id == id; });
    if (found == m_records.end()) {
        return;
    }
    // Taken before the erase, which invalidates the iterator; the position is needed below to find
    // the neighbour.
    const std::size_t index = std::size_t(found - m_records.begin());
    m_records.erase(found);
    // The list must never be empty, so removing the last tab puts a new one with a random id and
    // ordinary storage in its place, even if the removed one was the legacy tab.
    if (m_records.empty()) {
        const QUuid fresh = QUuid::createUuid();
        m_records.emplace_back(fresh, false);
        m_selectedID = fresh;
        return;
    }
    if (m_selectedID == id) {
        // Selects the tab that moved into the gap, or the new last one. From A, B, C, removing a
        // selected B (index 1) selects C; removing a selected C (index 2) gives min(2, 1) = 1,
        // which is B. Removing an unselected tab leaves the selection alone.
        m_selectedID = m_records[std::min(index, m_records.size() - 1)].id;
    }
}
