#include "platform/SecretServiceKeychain.h"

#include "core/OnDemandLibrary.h"

// GLib's headers use "signals" as an identifier, which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>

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

// libsecret is opened by the first keychain call instead of linked: linked, it would load GIO and
// what GIO depends on with every launch, before the window, while the keychain is first read only
// once the window is up. GLib's and GObject's functions come through it too, as what it depends on.
constexpr std::array kSecretLibraries{"libsecret-1.so.0"};

struct SecretFunctions {
    decltype(&::secret_service_get_sync) serviceGet;
    decltype(&::secret_service_search_sync) serviceSearch;
    decltype(&::secret_service_store_sync) serviceStore;
    decltype(&::secret_attributes_build) attributesBuild;
    decltype(&::secret_item_get_locked) itemLocked;
    decltype(&::secret_item_get_secret) itemSecret;
    decltype(&::secret_item_set_secret_sync) itemSetSecret;
    decltype(&::secret_item_delete_sync) itemDelete;
    decltype(&::secret_value_new) valueNew;
    decltype(&::secret_value_get) valueGet;
    decltype(&::secret_value_unref) valueUnref;
    decltype(&::g_object_unref) objectUnref;
    decltype(&::g_hash_table_unref) hashTableUnref;
    decltype(&::g_list_free_full) listFreeFull;
    decltype(&::g_error_free) errorFree;
};

template <class Function>
Function* secretFunction(const char* name) {
    return onDemandFunction<Function>(kSecretLibraries, name);
}

#define VELARIN_SECRET_FUNCTION(name) secretFunction<decltype(::name)>(#name)

// Looked up once; none when the library is missing, which the keychain reports as a failed call,
// as it does when no Secret Service answers.
const SecretFunctions* secretLibrary() {
    static const std::optional<SecretFunctions> functions = []() -> std::optional<SecretFunctions> {
        try {
            return SecretFunctions{
                VELARIN_SECRET_FUNCTION(secret_service_get_sync),
                VELARIN_SECRET_FUNCTION(secret_service_search_sync),
                VELARIN_SECRET_FUNCTION(secret_service_store_sync),
                VELARIN_SECRET_FUNCTION(secret_attributes_build),
                VELARIN_SECRET_FUNCTION(secret_item_get_locked),
                VELARIN_SECRET_FUNCTION(secret_item_get_secret),
                VELARIN_SECRET_FUNCTION(secret_item_set_secret_sync),
                VELARIN_SECRET_FUNCTION(secret_item_delete_sync),
                VELARIN_SECRET_FUNCTION(secret_value_new),
                VELARIN_SECRET_FUNCTION(secret_value_get),
                VELARIN_SECRET_FUNCTION(secret_value_unref),
                VELARIN_SECRET_FUNCTION(g_object_unref),
                VELARIN_SECRET_FUNCTION(g_hash_table_unref),
                VELARIN_SECRET_FUNCTION(g_list_free_full),
                VELARIN_SECRET_FUNCTION(g_error_free),
            };
        } catch (const std::runtime_error&) {
            return std::nullopt;
        }
    }();
    return functions ? &*functions : nullptr;
}

#undef VELARIN_SECRET_FUNCTION

// Only ever called once secretLibrary() has answered.
const SecretFunctions& secret() {
    return *secretLibrary();
}

struct ObjectUnref {
    void operator()(gpointer object) const { secret().objectUnref(object); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { secret().hashTableUnref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret().valueUnref(value); }
};
struct ErrorFree {
    void operator()(GError* error) const { secret().errorFree(error); }
};
struct ItemListFree {
    void operator()(GList* list) const { secret().listFreeFull(list, secret().objectUnref); }
};

using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

// The shared proxy of the session bus's Secret Service, or none when nobody answers.
ServicePtr connectService() {
    if (!secretLibrary()) {
        return nullptr;
    }
    GError* error = nullptr;
    ServicePtr service(secret().serviceGet(SECRET_SERVICE_NONE, nullptr, &error));
    ErrorPtr guard(error);
    return error ? nullptr : std::move(service);
}

AttributesPtr attributes(const QByteArray& service, const QByteArray& account) {
    return AttributesPtr(secret().attributesBuild(&kSchema, "service", service.constData(), "account",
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
    ItemListPtr items(
        secret().serviceSearch(service, &kSchema, query.get(), SecretSearchFlags(flags), nullptr, &error));
    ErrorPtr guard(error);
    return Search{error == nullptr, error ? nullptr : std::move(items)};
}

SecretItem* item(GList* node) {
    return static_cast<SecretItem*>(node->data);
}

ValuePtr secretValue(const QByteArray& data) {
    return ValuePtr(secret().valueNew(data.constData(), data.size(), kContentType));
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
        if (secret().itemLocked(item(node))) {
            return Status::AuthenticationFailed;
        }
        GError* error = nullptr;
        change(item(node), &error);
        if (error) {
            secret().errorFree(error);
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
    if (const ValuePtr value{secret().itemSecret(first)}) {
        gsize length = 0;
        const gchar* bytes = secret().valueGet(value.get(), &length);
        return {Status::Success, QByteArray(bytes, qsizetype(length))};
    }
    if (secret().itemLocked(first)) {
        return {unlock ? Status::AuthenticationFailed : Status::InteractionNotAllowed, std::nullopt};
    }
    return {Status::Success, std::nullopt};
}

Keychain::Status SecretServiceKeychain::update(const QString& service, const QString& account,
                                               const QByteArray& data) {
    if (!secretLibrary()) {
        return Status::Failed;
    }
    const ValuePtr value = secretValue(data);
    return changeEachItem(service, account, [&](SecretItem* found, GError** error) {
        secret().itemSetSecret(found, value.get(), nullptr, error);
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
    const gboolean stored = secret().serviceStore(connection.get(), &kSchema, query.get(), nullptr,
                                                  label.constData(), value.get(), nullptr, &error);
    ErrorPtr guard(error);
    return stored && !error ? Status::Success : Status::Failed;
}

Keychain::Status SecretServiceKeychain::remove(const QString& service, const QString& account) {
    // Not secret_service_clear(): it skips locked items and would report a kept item as deleted.
    return changeEachItem(service, account, [](SecretItem* found, GError** error) {
        secret().itemDelete(found, nullptr, error);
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
