#include "platform/SecretServiceKeychain.h"

// GLib's headers use "signals" as an identifier, which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <memory>

namespace {
constexpr const char* kSchemaName = "org.velarin.GenericPassword";
constexpr const char* kContentType = "application/octet-stream";

const SecretSchema kSchema = {
    kSchemaName,
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

// The shared proxy of the session bus's Secret Service, or none when nobody answers.
ServicePtr connectService() {
    GError* error = nullptr;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
    ErrorPtr guard(error);
    return error ? nullptr : std::move(service);
}

AttributesPtr attributes(const QByteArray& service, const QByteArray& account) {
    return AttributesPtr(secret_attributes_build(&kSchema, "service", service.constData(), "account",
                                                 account.constData(), nullptr));
}

struct Search {
    bool ok = false;
    ItemListPtr items;
};

// Unlocked items come first. Without `unlock` nothing is shown to the user: locked items are
// listed, but their secrets are not loaded.
Search search(SecretService* service, const QString& serviceName, const QString& account, bool unlock,
              bool loadSecrets) {
    const AttributesPtr query = attributes(serviceName.toUtf8(), account.toUtf8());
    int flags = SECRET_SEARCH_ALL;
    if (unlock) {
        flags |= SECRET_SEARCH_UNLOCK;
    }
    if (loadSecrets) {
        flags |= SECRET_SEARCH_LOAD_SECRETS;
    }
    GError* error = nullptr;
    ItemListPtr items(secret_service_search_sync(service, &kSchema, query.get(), SecretSearchFlags(flags),
                                                 nullptr, &error));
    ErrorPtr guard(error);
    return Search{error == nullptr, error ? nullptr : std::move(items)};
}

SecretItem* item(GList* node) {
    return static_cast<SecretItem*>(node->data);
}

ValuePtr secretValue(const QByteArray& data) {
    return ValuePtr(secret_value_new(data.constData(), data.size(), kContentType));
}

// Runs `change` on every item of (service, account), unlocking them first (which may prompt). An
// item that stays locked is never reported as changed.
template <class Change>
Keychain::Status changeEachItem(const QString& service, const QString& account, Change change) {
    using Status = Keychain::Status;
    const ServicePtr connection = connectService();
    if (!connection) {
        return Status::Failed;
    }
    const Search found = search(connection.get(), service, account, true, false);
    if (!found.ok) {
        return Status::Failed;
    }
    if (!found.items) {
        return Status::ItemNotFound;
    }
    for (GList* node = found.items.get(); node; node = node->next) {
        if (secret_item_get_locked(item(node))) {
            return Status::AuthenticationFailed;
        }
        GError* error = nullptr;
        change(item(node), &error);
        if (error) {
            g_error_free(error);
            return Status::Failed;
        }
    }
    return Status::Success;
}
} // namespace

Keychain::Found SecretServiceKeychain::find(const QString& service, const QString& account,
                                            Interaction interaction) {
    const ServicePtr connection = connectService();
    if (!connection) {
        return {Status::Failed, std::nullopt};
    }
    const bool unlock = interaction == Interaction::Allowed;
    const Search found = search(connection.get(), service, account, unlock, true);
    if (!found.ok) {
        return {Status::Failed, std::nullopt};
    }
    if (!found.items) {
        return {Status::ItemNotFound, std::nullopt};
    }
    SecretItem* first = item(found.items.get());
    if (const ValuePtr value{secret_item_get_secret(first)}) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return {Status::Success, QByteArray(bytes, qsizetype(length))};
    }
    if (secret_item_get_locked(first)) {
        return {unlock ? Status::AuthenticationFailed : Status::InteractionNotAllowed, std::nullopt};
    }
    return {Status::Success, std::nullopt};
}

Keychain::Status SecretServiceKeychain::update(const QString& service, const QString& account,
                                               const QByteArray& data) {
    const ValuePtr value = secretValue(data);
    return changeEachItem(service, account, [&](SecretItem* found, GError** error) {
        secret_item_set_secret_sync(found, value.get(), nullptr, error);
    });
}

Keychain::Status SecretServiceKeychain::add(const QString& service, const QString& account,
                                            const QByteArray& data) {
    const ServicePtr connection = connectService();
    if (!connection) {
        return Status::Failed;
    }
    const AttributesPtr query = attributes(service.toUtf8(), account.toUtf8());
    const QByteArray label = QStringLiteral("%1 (%2)").arg(service, account).toUtf8();
    const ValuePtr value = secretValue(data);
    GError* error = nullptr;
    // No collection named: the user's default one, as every other application stores its items.
    const gboolean stored = secret_service_store_sync(connection.get(), &kSchema, query.get(), nullptr,
                                                      label.constData(), value.get(), nullptr, &error);
    ErrorPtr guard(error);
    return stored && !error ? Status::Success : Status::Failed;
}

Keychain::Status SecretServiceKeychain::remove(const QString& service, const QString& account) {
    // Not secret_service_clear(): it skips locked items and would report a kept item as deleted.
    return changeEachItem(service, account, [](SecretItem* found, GError** error) {
        secret_item_delete_sync(found, nullptr, error);
    });
}

bool SecretServiceKeychain::isAvailable() {
    // Making the proxy needs no answer from the service; a search does.
    const ServicePtr connection = connectService();
    return connection && search(connection.get(), QString(), QString(), false, false).ok;
}

const char* SecretServiceKeychain::schemaName() {
    return kSchemaName;
}
