#pragma once

#include "core/Errors.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

// The stored list of account tabs: which tabs exist, in tab-bar order, which one is selected, and
// the one tab (if any) that keeps the storage from before tabs existed. A plain value: it reads and
// writes nothing itself; every mutation keeps the invariants that decode() enforces.
class AccountTabCatalog {
public:
    struct Record {
        QUuid id;
        bool usesLegacyStorage = false;

        Record() = default;
        Record(QUuid id, bool usesLegacyStorage)
            : id(id)
            , usesLegacyStorage(usesLegacyStorage) {}

        // The storage profile of the tab's session: none selects the storage without suffix.
        [[nodiscard]] std::optional<QUuid> storageID() const {
            return usesLegacyStorage ? std::nullopt : std::optional(id);
        }

        friend bool operator==(const Record&, const Record&) = default;
    };

    enum class Failure { InvalidCatalog };

    // Thrown by decode() for JSON of the right shape that breaks an invariant. Never shown as such:
    // the tabs controller turns it into its own storage error, so it carries no text.
    class Error final : public VelarinError {
    public:
        explicit Error(Failure failure)
            : m_failure(failure) {}
        [[nodiscard]] QString description() const override { return {}; }
        [[nodiscard]] Failure failure() const { return m_failure; }

    private:
        Failure m_failure;
    };

    static constexpr int maximumTabs = 8;
    [[nodiscard]] static QUuid legacyID();
    [[nodiscard]] static QString defaultsKey();

    AccountTabCatalog(int schema, std::vector<Record> records, QUuid selectedID)
        : m_schema(schema)
        , m_records(std::move(records))
        , m_selectedID(selectedID) {}

    // One tab on the legacy storage, selected: an installation from before tabs keeps its session.
    [[nodiscard]] static AccountTabCatalog initial();
    // Throws DecodingError for bytes of the wrong shape (unchanged from the JSON reader) and
    // Error(InvalidCatalog) for a catalogue that breaks an invariant. Never repairs anything.
    [[nodiscard]] static AccountTabCatalog decode(const QByteArray& json);
    // Every key always written; UUIDs in upper case.
    [[nodiscard]] QByteArray encode() const;

    // Appends a non-legacy record and selects it; none, and no change, when refused.
    std::optional<Record> add(const QUuid& id);
    void select(const QUuid& id);
    // Moves the selection to the next record (or the last); leaves one fresh record when the last goes.
    void remove(const QUuid& id);

    [[nodiscard]] int schema() const { return m_schema; }
    [[nodiscard]] const std::vector<Record>& records() const { return m_records; }
    [[nodiscard]] const QUuid& selectedID() const { return m_selectedID; }

    friend bool operator==(const AccountTabCatalog&, const AccountTabCatalog&) = default;

private:
    [[nodiscard]] bool isValid() const;

    int m_schema;
    std::vector<Record> m_records;
    QUuid m_selectedID;
};
